// The find's highlight style, once per page load; answers whether the page has custom highlights at all.
(function () {
  if (!document.getElementById("orvane-find-css")) {
    var style = document.createElement("style");
    style.id = "orvane-find-css";
    style.textContent =
      "::highlight(orvane-find) { background-color: rgba(255, 200, 0, 0.4); color: inherit; }\n" +
      "::highlight(orvane-find-current) { background-color: rgba(255, 140, 0, 0.7); color: inherit; }";
    (document.head || document.documentElement).appendChild(style);
  }
  return !!(window.CSS && CSS.highlights);
})
