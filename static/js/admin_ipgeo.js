// The IP-database page: the installed files, the hub check, and the download with its progress.
(function () {
  "use strict";
  var page = document.querySelector("[data-ipgeo-page]");
  if (!page || !window.NBAdmin) return;
  var progress = document.querySelector("[data-ipgeo-progress]");
  var dismiss = document.querySelector("[data-ipgeo-dismiss]");
  var timer = null;

  function getJSON(url) {
    return fetch(url, { credentials: "same-origin" }).then(function (res) { return res.json(); });
  }

  function post(url, params) {
    return fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: {
        "Content-Type": "application/x-www-form-urlencoded",
        "X-CSRF-Token": window.NBAdmin.csrfToken()
      },
      body: new URLSearchParams(params || {}).toString()
    }).then(function (res) { return res.json(); });
  }

  function field(kind, name) {
    return page.querySelector('[data-ipgeo-kind="' + kind + '"] [data-ipgeo-field="' + name + '"]');
  }

  function day(unix) {
    return unix > 0 ? new Date(unix * 1000).toISOString().slice(0, 10) : "";
  }

  function showDownload(d) {
    if (!d) return;
    var text = d.state === "idle" ? "" : progress.getAttribute("data-label") + " " +
      (d.kind || "") + ": " + d.state + " " + (d.percent || 0) + "%" + (d.error ? " — " + window.NBAdmin.said(d.error) : "");
    progress.textContent = text;
    dismiss.hidden = !(d.state === "done" || d.state === "error");
    if (d.state === "running" && !timer) timer = setInterval(pollDownload, 1000);
    if (d.state !== "running" && timer) {
      clearInterval(timer);
      timer = null;
      loadStatus();
    }
  }

  function pollDownload() {
    getJSON("/admin/ipgeo-download-status").then(function (j) { if (j.data) showDownload(j.data.download); });
  }

  function loadStatus() {
    getJSON("/admin/ipgeo-status").then(function (j) {
      if (!j.data) return;
      ["v4", "v6"].forEach(function (kind) {
        var info = j.data[kind] || {};
        field(kind, "path").textContent = info.path || "";
        field(kind, "size").textContent = info.exists ? String(info.size_bytes) :
          progress.getAttribute("data-missing");
        field(kind, "published").textContent = day(info.meta_published_at || 0);
      });
      showDownload(j.data.download);
    });
  }

  document.querySelector("[data-ipgeo-check]").addEventListener("click", function () {
    getJSON("/admin/ipgeo-check").then(function (j) {
      if (!j.data) return window.NBAdmin.showMessage(j.message, true);
      ["v4", "v6"].forEach(function (kind) {
        var r = j.data[kind] || {};
        var text = window.NBAdmin.said(r.error) || (r.hub ? (r.hub.title || r.hub.release_date || "") + " (" + r.status + ")" : "");
        field(kind, "hub").textContent = text;
        page.querySelector('[data-ipgeo-download="' + kind + '"]').disabled = !r.updatable;
      });
    });
  });

  page.addEventListener("click", function (e) {
    var button = e.target.closest("[data-ipgeo-download]");
    if (!button) return;
    post("/admin/ipgeo-download", { kind: button.getAttribute("data-ipgeo-download") }).then(function (j) {
      window.NBAdmin.showMessage(j.message, !j.success);
      if (j.data) showDownload(j.data.download);
    });
  });

  dismiss.addEventListener("click", function () {
    post("/admin/ipgeo-download-dismiss").then(function (j) { if (j.data) showDownload(j.data.download); });
  });

  loadStatus();
})();
