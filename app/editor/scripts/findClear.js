// Ends a find: both highlights and both globals go. Removing a custom highlight does not always repaint at once,
// so the root's layout is forced.
(function () {
  if (window.CSS && CSS.highlights) {
    CSS.highlights.delete("orvane-find");
    CSS.highlights.delete("orvane-find-current");
  }
  delete window._orvaneFindRanges;
  delete window._orvaneFindIdx;
  var root = document.querySelector(".ProseMirror") || document.querySelector("[contenteditable]") || document.body;
  root.style.display = "none";
  void root.offsetHeight;
  root.style.display = "";
  return true;
})
