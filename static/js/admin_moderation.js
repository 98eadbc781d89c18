// The console's report list: the chosen open reports handled in one batch.
(function () {
  "use strict";

  var t = window.NBAdmin.t;
  var showMessage = window.NBAdmin.showMessage;

  function chosenIDs() {
    return Array.prototype.map.call(
      document.querySelectorAll("input[data-report-id]:checked"),
      function (box) { return box.getAttribute("data-report-id"); });
  }

  function bindBatch(form) {
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      var ids = chosenIDs();
      if (!ids.length) return showMessage(t("js.admin_choose_reports"), true);
      var params = new URLSearchParams();
      params.set("action", form.elements.action.value);
      params.set("note", form.elements.note.value);
      params.set("ids", ids.join(","));
      var button = form.querySelector("button[type=submit]");
      button.disabled = true;
      window.NBAdmin.send(form.getAttribute("action"), params)
        .then(function (body) {
          showMessage(body.message, !body.success);
          if (body.success) setTimeout(function () { location.reload(); }, 600);
        })
        .catch(function () { showMessage(t("js.admin_failed"), true); })
        .then(function () { button.disabled = false; });
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    var form = document.querySelector("form[data-report-batch]");
    if (form) bindBatch(form);
  });
})();
