// The API page: the examples name the back-end address this site uses.
(function () {
  "use strict";
  LV.apiUrl().then(function (api) {
    var base = api.replace(/\/+$/, "");
    document.querySelectorAll(".js-api-base").forEach(function (el) { el.textContent = base; });
  });
})();
