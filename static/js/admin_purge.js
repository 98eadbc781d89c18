// The trash's attachment tab: a final deletion of everything trashed more than N days ago is
// queued as a background job, and the administrator's job is followed until it ends. The last
// job's outcome stays in view until the next one starts.
(function () {
  "use strict";

  var admin = window.NBAdmin;
  var timer = null;
  // Only the answer to the latest status request is shown: an earlier one may still be on its
  // way and would show an older job.
  var asked = 0;

  function getJSON(url) {
    return fetch(url, { credentials: "same-origin", headers: { "X-CSRF-Token": admin.csrfToken() } })
      .then(function (res) { return res.json(); });
  }

  function counts(data) {
    if (data.left_in_trash >= 0) {
      return admin.t("js.purge_outcome").replace("%d", data.success).replace("%d", data.failed)
        .replace("%d", data.left_in_trash);
    }
    return admin.t("js.purge_counts").replace("%d", data.success).replace("%d", data.failed);
  }

  function showStatus(box, body) {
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
      data.done + " / " + data.total, counts(data)];
    if (data.last_error) parts.push(admin.said(data.last_error));
    summary.textContent = parts.filter(Boolean).join(" · ");
    progress.hidden = false;
    progress.value = data.percent || 0;
    if (data.active) timer = setTimeout(function () { load(box, data.job_id); }, 1500);
  }

  // The job of that id, or (without one) the administrator's running job or else the last one.
  function load(box, jobID) {
    clearTimeout(timer);
    var mine = ++asked;
    var url = "/api/v1/admin/attach/purge-status?" + (jobID ? "job_id=" + encodeURIComponent(jobID) : "latest=1");
    var show = function (body) { if (mine === asked) showStatus(box, body); };
    return getJSON(url).then(show, function () { show(null); });
  }

  // A job just queued is shown at once, before its first status arrives.
  function showQueued(box, jobID) {
    box.querySelector("[data-purge-summary]").textContent = "#" + jobID + " · " + admin.t("js.purge_state_queued");
    var progress = box.querySelector("[data-purge-progress]");
    progress.hidden = false;
    progress.value = 0;
  }

  document.addEventListener("DOMContentLoaded", function () {
    var form = document.querySelector("form[data-purge-age]");
    var box = document.querySelector("[data-purge-status]");
    if (!form || !box) return;
    var submit = form.querySelector("button[type=submit]");
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      if (submit.disabled || !window.confirm(admin.t("js.admin_confirm") || "?")) return;
      // One request at a time: a second click would only be refused as a clean-up still running.
      submit.disabled = true;
      admin.send(form.getAttribute("action"), admin.formParams(form)).then(function (body) {
        submit.disabled = false;
        admin.showMessage(admin.answerText(body), !body.success);
        var job = body.data && body.data.job_id;
        if (!job) return;
        if (body.success) showQueued(box, job);
        load(box, job);
      }, function () {
        submit.disabled = false;
        admin.showMessage(admin.t("js.admin_failed"), true);
      });
    });
    form.querySelector("[data-purge-refresh]").addEventListener("click", function () { load(box, 0); });
    load(box, 0);
  });
})();
