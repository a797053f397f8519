// The find: every case-insensitive match of the query inside one text node of the editor, in document order,
// never overlapping. Matching runs on the original text (lower-casing can change a text's length, and offsets
// must be those of the node). Answers {"count", "idx"} as JSON, or {"error"} when the script fails: the host
// reports no script errors of its own.
//
// Matches are static ranges: live ones would each be updated on every change of the document (the user's typing,
// the exporter's conversions) until collected, which thousands of them make slow.
(function (query) {
  try {
    CSS.highlights.delete("orvane-find");
    CSS.highlights.delete("orvane-find-current");
    // A search that finds nothing leaves nothing for next and previous to step through.
    delete window._orvaneFindRanges;
    delete window._orvaneFindIdx;
    if (query.length === 0) return JSON.stringify({ count: 0, idx: 0 });
    var pattern = new RegExp(query.replace(/[\\^$.*+?()[\]{}|\/]/g, "\\$&"), "giu");
    var root =
      document.querySelector(".ProseMirror") ||
      document.querySelector(".bn-editor") ||
      document.querySelector("[contenteditable]") ||
      document.body;
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    var ranges = [];
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      var text = node.nodeValue || "";
      pattern.lastIndex = 0;
      var match;
      while ((match = pattern.exec(text)) !== null) {
        ranges.push(
          new StaticRange({
            startContainer: node,
            startOffset: match.index,
            endContainer: node,
            endOffset: match.index + match[0].length,
          }),
        );
      }
    }
    if (ranges.length === 0) return JSON.stringify({ count: 0, idx: 0 });
    window._orvaneFindRanges = ranges;
    window._orvaneFindIdx = 0;
    CSS.highlights.set("orvane-find", new Highlight(...ranges));
    CSS.highlights.set("orvane-find-current", new Highlight(ranges[0]));
    var live = document.createRange();
    live.setStart(ranges[0].startContainer, ranges[0].startOffset);
    live.setEnd(ranges[0].endContainer, ranges[0].endOffset);
    var rect = live.getBoundingClientRect();
    var container = root.closest(".bn-container") || root.parentElement;
    if (container)
      container.scrollTo({ top: rect.top + container.scrollTop - container.clientHeight / 2, behavior: "smooth" });
    else window.scrollTo({ top: rect.top + window.scrollY - window.innerHeight / 2, behavior: "smooth" });
    return JSON.stringify({ count: ranges.length, idx: 0 });
  } catch (e) {
    return JSON.stringify({ error: String(e && e.message !== undefined ? e.message : e) });
  }
})
