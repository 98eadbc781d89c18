// Lazy images of rendered bodies: the server writes them with a 1x1 placeholder as src and the
// real address in data-src (data-original as the older name) and the class nb-img-lazy. They get
// their real address as they come near the viewport; without IntersectionObserver all of them
// load at once. Bodies that scripts insert later (previews, new comments) are picked up too.
(function () {
  "use strict";

  var SELECTOR = "img.nb-img-lazy";
  var observer = null;

  function realAddress(img) {
    return img.getAttribute("data-src") || img.getAttribute("data-original") || "";
  }

  function load(img) {
    if (observer) observer.unobserve(img);
    var address = realAddress(img);
    img.classList.remove("nb-img-lazy");
    if (address && img.getAttribute("src") !== address) img.setAttribute("src", address);
  }

  function watch(img) {
    if (observer) observer.observe(img);
    else load(img);
  }

  function watchWithin(node) {
    if (node.nodeType !== 1) return;
    if (node.matches(SELECTOR)) watch(node);
    node.querySelectorAll(SELECTOR).forEach(watch);
  }

  function start() {
    if ("IntersectionObserver" in window) {
      observer = new IntersectionObserver(function (entries) {
        entries.forEach(function (entry) {
          if (entry.isIntersecting) load(entry.target);
        });
      }, { rootMargin: "300px 0px" });
    }
    watchWithin(document.body);
    if ("MutationObserver" in window) {
      new MutationObserver(function (changes) {
        changes.forEach(function (change) { change.addedNodes.forEach(watchWithin); });
      }).observe(document.body, { childList: true, subtree: true });
    }
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
