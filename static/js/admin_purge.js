// The trash's attachment tab: a final deletion of everything trashed more than N days ago is
// queued as a background job, and the administrator's job is followed until it ends.
(function () {
  "use strict";

  var admin = window.NBAdmin;
  var timer = null;

  function getJSON(url) {
    return fetch(url, { credentials: "same-origin", headers: { "X-CSRF-Token": admin.csrfToken() } })
      .then(function (res) { return res.json(); });
  }

  function showStatus(box, body, jobID) {
    var data = (body && body.data) || {};
    var summary = box.querySelector("[data-purge-summary]");
    var progress = box.querySelector("[data-purge-progress]");
    if (!body || !body.success) {
      summary.textContent = admin.said((body && body.message) || admin.t("js.admin_failed"));
      return;
    }
    if (!data.job_id) {
      summary.textContent = admin.said(body.message) || admin.t("js.purge_idle");
      progress.hidden = true;
      return;
    }
    // A job that ended with some rows still in the trash has not done all it was asked.
    var state = data.status === "done" && data.failed > 0 ? "partly_done" : data.status;
    var parts = ["#" + data.job_id, admin.said(data.message), admin.t("js.purge_state_" + state) || data.status,
      data.done + " / " + data.total, admin.t("js.purge_counts").replace("%d", data.success).replace("%d", data.failed)];
    if (data.last_error) parts.push(admin.said(data.last_error));
    summary.textContent = parts.filter(Boolean).join(" · ");
    progress.hidden = false;
    progress.value = data.percent || 0;
    clearTimeout(timer);
    if (data.active) timer = setTimeout(function () { load(box, jobID); }, 1500);
  }

  function load(box, jobID) {
    var url = "/api/v1/admin/attach/purge-status" + (jobID ? "?job_id=" + encodeURIComponent(jobID) : "");
    return getJSON(url).then(function (body) { showStatus(box, body, jobID); },
      function () { showStatus(box, null, jobID); });
  }

  document.addEventListener("DOMContentLoaded", function () {
    var form = document.querySelector("form[data-purge-age]");
    var box = document.querySelector("[data-purge-status]");
    if (!form || !box) return;
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      if (!window.confirm(admin.t("js.admin_confirm") || "?")) return;
      admin.send(form.getAttribute("action"), admin.formParams(form)).then(function (body) {
        admin.showMessage(admin.answerText(body), !body.success);
        var job = body.data && body.data.job_id;
        if (job) load(box, job);
      }, function () { admin.showMessage(admin.t("js.admin_failed"), true); });
    });
    form.querySelector("[data-purge-refresh]").addEventListener("click", function () { load(box, 0); });
    load(box, 0);
  });
})();
