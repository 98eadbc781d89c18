// The software-upgrade screen: the hub's version and notices, the upgrade download with its
// progress (polled while it runs), the packages in the program folder and the schema
// migrations. Everything from the hub is shown as text, never as markup.
(function () {
  "use strict";

  var A = window.NBAdmin;
  var page = document.querySelector("[data-ota-page]");
  if (!A || !page) return;
  var polling = null;

  function $(name) { return page.querySelector("[data-ota-" + name + "]"); }

  function getJSON(url) {
    return fetch(url, { credentials: "same-origin" }).then(function (res) { return res.json(); });
  }

  function post(url, params) {
    return fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: {
        "Content-Type": "application/x-www-form-urlencoded",
        "X-CSRF-Token": A.csrfToken()
      },
      body: (params || new URLSearchParams()).toString()
    }).then(function (res) { return res.json(); });
  }

  function failed() { A.showMessage(A.t("js.admin_failed"), true); }

  function sizeText(bytes) {
    var n = Number(bytes) || 0;
    if (n >= 1048576) return (n / 1048576).toFixed(1) + " MiB";
    if (n >= 1024) return (n / 1024).toFixed(1) + " KiB";
    return n + " B";
  }

  function showVersion(body) {
    var data = body && typeof body.data === "object" && body.data ? body.data : null;
    var latest = data && typeof data.latest === "string" ? data.latest : "";
    $("latest").textContent = latest || "—";
    var note = !body || !body.success || !latest ? A.t("js.ota_unavailable")
      : (data.has_update ? A.t("js.ota_update") : A.t("js.ota_no_update"));
    $("version-note").textContent = note;
    // The prompt can be hidden for this version (the server remembers it).
    $("hide-version").hidden = !(data && data.has_update && latest && !data.suppress_prompt);
    $("hide-version").setAttribute("data-version", latest);
  }

  function hideVersion() {
    var v = $("hide-version").getAttribute("data-version") || "";
    fetch("/admin/version-dismiss?type=version&v=" + encodeURIComponent(v), {
      credentials: "same-origin",
      headers: { "X-CSRF-Token": A.csrfToken() }
    }).then(function (res) { return res.json(); }).then(function (body) {
      if (body.success) $("hide-version").hidden = true;
      else A.showMessage(body.message, true);
    }, failed);
  }

  function checkVersion(fresh) {
    getJSON("/admin/version-check" + (fresh ? "?fresh=1" : "")).then(showVersion, function () {
      showVersion(null);
    });
  }

  function showNotices(body) {
    var list = $("notices");
    list.textContent = "";
    var items = body && body.data && Array.isArray(body.data.list) ? body.data.list : [];
    if (!items.length) {
      var empty = document.createElement("li");
      empty.className = "muted";
      empty.textContent = A.t("js.ota_no_notices");
      list.appendChild(empty);
      return;
    }
    items.slice(0, 20).forEach(function (item) {
      var li = document.createElement("li");
      var title = item && (item.title || item.content || item.body);
      li.textContent = typeof title === "string" ? title : JSON.stringify(item);
      list.appendChild(li);
    });
  }

  function showStatus(status) {
    if (!status) return;
    var state = status.state || "idle";
    $("state").textContent = A.t("js.ota_state_" + state) + (status.filename ? " · " + status.filename : "");
    $("progress").value = status.percent || 0;
    var detail = [];
    if (status.total) detail.push(sizeText(status.received) + " / " + sizeText(status.total));
    if (state === "running" && status.speed_bps) detail.push(sizeText(status.speed_bps) + "/s");
    if (status.error) detail.push(A.said(status.error));
    if (status.no_range_notice) detail.push(A.said(status.no_range_notice));
    $("detail").textContent = detail.join(" · ");
    page.setAttribute("data-ota-status", state);
    if (state === "running" && !polling) polling = setInterval(pollStatus, 1000);
    if (state !== "running" && polling) {
      clearInterval(polling);
      polling = null;
      loadFiles();
    }
  }

  function pollStatus() {
    getJSON("/admin/ota-download-status").then(function (body) {
      if (body && body.data) showStatus(body.data.status);
    }, function () {});
  }

  function startDownload(overwrite) {
    var params = new URLSearchParams();
    if (overwrite) params.set("overwrite", "1");
    post("/admin/ota-download", params).then(function (body) {
      if (!body.success && body.error_code === 409 && body.data && body.data.need_overwrite) {
        if (window.confirm(A.t("js.ota_overwrite"))) startDownload(true);
        return;
      }
      A.showMessage(A.answerText(body), !body.success);
      if (body.data && body.data.status) showStatus(body.data.status);
    }, failed);
  }

  function fileAction(url, name) {
    var params = new URLSearchParams();
    params.set("filename", name);
    post(url, params).then(function (body) {
      var text = body.message || (body.data && body.data.sha256 ? "SHA256 " + body.data.sha256 : "");
      A.showMessage(text, !body.success);
      if (url === "/admin/ota-delete" && body.success) loadFiles();
    }, failed);
  }

  function button(label, onClick) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "button secondary";
    b.textContent = label;
    b.addEventListener("click", onClick);
    return b;
  }

  function loadFiles() {
    getJSON("/admin/ota-list").then(function (body) {
      var rows = $("files");
      rows.textContent = "";
      var files = body && body.data && Array.isArray(body.data.files) ? body.data.files : [];
      if (!files.length) {
        var tr = document.createElement("tr");
        var td = document.createElement("td");
        td.colSpan = 4;
        td.className = "muted";
        td.textContent = A.t("js.ota_no_files");
        tr.appendChild(td);
        rows.appendChild(tr);
        return;
      }
      files.forEach(function (file) {
        var tr = document.createElement("tr");
        tr.setAttribute("data-ota-file", file.filename);
        [file.filename + (file.is_partial ? " (" + A.t("js.ota_partial") + ")" : ""),
          file.version, sizeText(file.size_bytes)].forEach(function (text) {
          var td = document.createElement("td");
          td.textContent = text;
          tr.appendChild(td);
        });
        var actions = document.createElement("td");
        if (!file.is_partial) {
          actions.appendChild(button(A.t("js.ota_verify"), function () { fileAction("/admin/ota-verify", file.filename); }));
        }
        actions.appendChild(button(A.t("js.ota_delete"), function () {
          if (window.confirm(A.t("js.admin_confirm") || "?")) fileAction("/admin/ota-delete", file.filename);
        }));
        tr.appendChild(actions);
        rows.appendChild(tr);
      });
    }, function () {});
  }

  function showSchema(schema) {
    if (!schema) return;
    var pending = Array.isArray(schema.pending) ? schema.pending.length : 0;
    $("schema").textContent = A.t("js.ota_schema_current") + ": " + schema.schema_current + " · " +
      A.t("js.ota_schema_target") + ": " + schema.schema_target + " · " +
      A.t("js.ota_schema_pending") + ": " + pending;
  }

  function loadSchema() {
    getJSON("/admin/schema-status").then(function (body) {
      if (body && body.success) showSchema(body.data.schema);
      else $("schema").textContent = A.said((body && body.message) || "");
    }, function () {});
  }

  // A fresh check says that it runs and what it found.
  $("check").addEventListener("click", function () {
    var check = $("check");
    check.disabled = true;
    A.showMessage(A.t("js.ota_checking"), false);
    getJSON("/admin/version-check?fresh=1").then(function (body) {
      showVersion(body);
      A.showMessage($("version-note").textContent, !body || !body.success);
    }, function () {
      showVersion(null);
      failed();
    }).then(function () { check.disabled = false; });
  });
  $("hide-version").addEventListener("click", hideVersion);
  $("download").addEventListener("click", function () { startDownload(false); });
  $("cancel").addEventListener("click", function () {
    var running = page.getAttribute("data-ota-status") === "running";
    post("/admin/ota-download-cancel").then(function (body) {
      showStatus(body.data && body.data.status);
      A.showMessage(running ? body.message || A.t("js.ota_paused") : A.t("js.ota_nothing_to_pause"),
                    !body.success || !running);
    }, failed);
  });
  $("dismiss").addEventListener("click", function () {
    post("/admin/ota-download-dismiss").then(function (body) { showStatus(body.data && body.data.status); }, failed);
  });
  $("migrate").addEventListener("click", function () {
    post("/admin/schema-migrate").then(function (body) {
      A.showMessage(body.message, !body.success);
      if (body.data && body.data.schema) showSchema(body.data.schema);
    }, failed);
  });

  checkVersion(false);
  getJSON("/admin/notices-proxy").then(showNotices, function () { showNotices(null); });
  pollStatus();
  loadFiles();
  loadSchema();
})();
