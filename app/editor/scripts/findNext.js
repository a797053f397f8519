// The next match, after the last the first: it becomes the current highlight and scrolls to the
// middle. Nothing without stored matches.
(function () {
  var ranges = window._orvaneFindRanges;
  if (!ranges || ranges.length === 0) return;
  var index = window._orvaneFindIdx || 0;
  index = (index + 1) % ranges.length;
  window._orvaneFindIdx = index;
  CSS.highlights.set("orvane-find-current", new Highlight(ranges[index]));
  var root = document.querySelector(".ProseMirror") || document.querySelector("[contenteditable]") || document.body;
  var live = document.createRange();
  live.setStart(ranges[index].startContainer, ranges[index].startOffset);
  live.setEnd(ranges[index].endContainer, ranges[index].endOffset);
  var rect = live.getBoundingClientRect();
  var container = root.closest(".bn-container") || root.parentElement;
  if (container)
    container.scrollTo({ top: rect.top + container.scrollTop - container.clientHeight / 2, behavior: "smooth" });
  else window.scrollTo({ top: rect.top + window.scrollY - window.innerHeight / 2, behavior: "smooth" });
})
