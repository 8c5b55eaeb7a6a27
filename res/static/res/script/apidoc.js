// The API page: the examples name the back-end address this site uses.
(function () {
  "use strict";
  // A table wider than its box says so below it.
  function markOverflow() {
    document.querySelectorAll(".table-wrap").forEach(function (w) {
      w.classList.toggle("overflows", w.scrollWidth > w.clientWidth + 1);
    });
  }
  markOverflow();
  window.addEventListener("resize", markOverflow);
  LV.apiUrl().then(function (api) {
    var base = api.replace(/\/+$/, "");
    document.querySelectorAll(".js-api-base").forEach(function (el) { el.textContent = base; });
    markOverflow();
  });
})();
