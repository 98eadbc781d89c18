// The console's attachment list: the chosen attachments moved to the trash, restored to a
// member or queued for deletion in one batch. Rows stay in place with their new state, so a
// move to the trash can be undone from the same list.
(function () {
  "use strict";

  var t = window.NBAdmin.t;
  var showMessage = window.NBAdmin.showMessage;

  function picks() {
    return Array.prototype.slice.call(document.querySelectorAll("input[data-attach-pick]"));
  }

  function chosenIDs() {
    return picks()
      .filter(function (box) { return box.checked; })
      .map(function (box) { return box.getAttribute("data-attach-pick"); });
  }

  function send(params) {
    return window.NBAdmin.send("/api/v1/admin/attach/batch", params);
  }

  // Each attachment the batch changed shows its new state.
  function markChanged(table, op, results) {
    var trashed = op === "delete";
    (results || []).forEach(function (item) {
      if (item.result !== "changed") return;
      var row = table.querySelector('tr[data-attach-id="' + item.id + '"]');
      if (!row) return;
      row.classList.toggle("is-trashed", trashed);
      var cell = row.querySelector("[data-attach-state]");
      if (cell) cell.textContent = table.getAttribute(trashed ? "data-state-trashed" : "data-state-active");
    });
  }

  function run(bar, table, op) {
    var ids = chosenIDs();
    if (!ids.length) return showMessage(t("js.admin_attach_choose"), true);
    var params = new URLSearchParams();
    params.set("op", op);
    params.set("ids", ids.join(","));
    if (op === "restore") {
      var who = window.prompt(t("js.admin_attach_owner"), "");
      if (who === null || !who.trim()) return;
      params.set("username", who.trim());
    } else if (!window.confirm(t("js.admin_confirm") || "?")) {
      return;
    }
    var buttons = bar.querySelectorAll("button");
    buttons.forEach(function (b) { b.disabled = true; });
    send(params)
      .then(function (body) {
        showMessage(window.NBAdmin.answerText(body), !body.success);
        if (!body.success) return;
        markChanged(table, op, body.data && body.data.results);
        picks().forEach(function (box) { box.checked = false; });
        var all = table.querySelector("input[data-attach-all]");
        if (all) all.checked = false;
      })
      .catch(function () { showMessage(t("js.admin_failed"), true); })
      .then(function () { buttons.forEach(function (b) { b.disabled = false; }); });
  }

  document.addEventListener("DOMContentLoaded", function () {
    var bar = document.querySelector("[data-attach-batch]");
    var table = document.querySelector("table[data-admin-attachments]");
    if (!bar || !table) return;
    var all = table.querySelector("input[data-attach-all]");
    if (all) {
      all.addEventListener("change", function () {
        picks().forEach(function (box) { box.checked = all.checked; });
      });
    }
    bar.querySelectorAll("button[data-attach-op]").forEach(function (button) {
      button.addEventListener("click", function () {
        run(bar, table, button.getAttribute("data-attach-op"));
      });
    });
  });
})();
