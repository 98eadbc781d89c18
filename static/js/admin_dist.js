// The distribution screen: the statistics of the chosen period and the task log, page by page,
// both read from the console's read-only distribution endpoints and written as text nodes.
(function () {
  "use strict";

  function el(tag, text, className) {
    var node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = String(text);
    if (className) node.className = className;
    return node;
  }

  function row(cells) {
    var tr = document.createElement("tr");
    cells.forEach(function (cell) {
      var td = document.createElement("td");
      if (cell instanceof Node) td.appendChild(cell);
      else td.textContent = cell === undefined || cell === null ? "" : String(cell);
      tr.appendChild(td);
    });
    return tr;
  }

  function emptyRow(tbody, columns, text) {
    var tr = document.createElement("tr");
    var td = el("td", text, "muted");
    td.colSpan = columns;
    tr.appendChild(td);
    tbody.appendChild(tr);
  }

  function load(url) {
    return fetch(url, { credentials: "same-origin", headers: { Accept: "application/json" } })
      .then(function (res) { return res.json(); })
      .then(function (body) {
        if (!body || !body.success) throw new Error((body && body.message) || "failed");
        return body.data;
      });
  }

  function when(seconds) {
    return seconds ? new Date(seconds * 1000).toLocaleString() : "";
  }

  // Only web addresses become links.
  function safeLink(url, text) {
    if (!/^https?:\/\//i.test(url || "")) return el("span", text);
    var a = el("a", text);
    a.href = url;
    a.rel = "noopener noreferrer";
    a.target = "_blank";
    return a;
  }

  function bindStats(box, emptyText, showError) {
    var tabs = box.querySelectorAll("[data-dist-days]");

    function show(data) {
      box.querySelector("[data-dist-tasks]").textContent = data.tasks;
      box.querySelector("[data-dist-ok-rate]").textContent =
        (Math.round(data.ok_rate * 1000) / 10) + "%";
      var platforms = box.querySelector("[data-dist-by-platform]");
      platforms.textContent = "";
      data.by_platform.forEach(function (item) {
        platforms.appendChild(row([item.platform, item.ok, item.fail]));
      });
      if (!data.by_platform.length) emptyRow(platforms, 3, emptyText);
      var top = box.querySelector("[data-dist-fail-top]");
      top.textContent = "";
      data.fail_top.forEach(function (item) { top.appendChild(row([item.code, item.count])); });
      if (!data.fail_top.length) emptyRow(top, 2, emptyText);
    }

    function choose(days) {
      tabs.forEach(function (tab) {
        if (tab.getAttribute("data-dist-days") === String(days)) tab.setAttribute("aria-current", "page");
        else tab.removeAttribute("aria-current");
      });
      load("/api/v1/admin/dist/stats?days=" + encodeURIComponent(days)).then(show, showError);
    }

    tabs.forEach(function (tab) {
      tab.addEventListener("click", function (event) {
        event.preventDefault();
        choose(tab.getAttribute("data-dist-days"));
      });
    });
    choose(30);
  }

  function results(task, texts) {
    var list = el("ul", null, "dist-results");
    task.rows.forEach(function (result) {
      var ok = result.status === "ok";
      var item = el("li", null, ok ? "ok" : "failed");
      item.appendChild(ok ? safeLink(result.remote_url, result.platform) : el("span", result.platform));
      var note = ok ? texts.ok : texts.fail + (result.error_code ? " · " + result.error_code : "");
      item.appendChild(el("small", " " + note));
      if (!ok && result.error_msg) item.title = result.error_msg;
      list.appendChild(item);
    });
    return list;
  }

  function bindLog(box, showError) {
    var texts = {
      empty: box.getAttribute("data-empty"),
      pageOf: box.getAttribute("data-page-of"),
      ok: box.getAttribute("data-status-ok"),
      fail: box.getAttribute("data-status-fail")
    };
    var tbody = box.querySelector("[data-dist-rows]");
    var size = box.querySelector("[data-dist-size]");
    var prev = box.querySelector("[data-dist-prev]");
    var next = box.querySelector("[data-dist-next]");
    var label = box.querySelector("[data-dist-page]");
    var page = 1;
    var pages = 1;

    function show(data) {
      page = data.page;
      pages = Math.max(1, Math.ceil(data.total / data.size));
      tbody.textContent = "";
      data.rows.forEach(function (task) {
        var post = el("span", (task.post_title || "") + " #" + task.post_id);
        tbody.appendChild(row([
          task.id, when(task.created_at), (task.username || "") + " #" + task.user_id, post,
          task.platforms_ok + " / " + task.platforms_total, task.images_total, task.ip_masked,
          el("small", task.ua), results(task, texts)
        ]));
      });
      if (!data.rows.length) emptyRow(tbody, 9, texts.empty);
      label.textContent = texts.pageOf.replace("{page}", page).replace("{pages}", pages)
        .replace("{total}", data.total);
      prev.disabled = page <= 1;
      next.disabled = page >= pages;
    }

    function go(target) {
      load("/api/v1/admin/dist/logs?page=" + target + "&size=" + encodeURIComponent(size.value))
        .then(show, function () { showError(box.getAttribute("data-load-failed")); });
    }

    prev.addEventListener("click", function () { go(page - 1); });
    next.addEventListener("click", function () { go(page + 1); });
    size.addEventListener("change", function () { go(1); });
    go(1);
  }

  document.addEventListener("DOMContentLoaded", function () {
    var message = document.querySelector("[data-admin-message]");
    function showError(text) {
      if (!message) return;
      message.textContent = window.NBText.said(typeof text === "string" ? text : text && text.message);
      message.classList.add("error");
    }
    var log = document.querySelector("[data-dist-log]");
    var stats = document.querySelector("[data-dist-stats]");
    if (stats) bindStats(stats, log ? log.getAttribute("data-empty") : "", showError);
    if (log) bindLog(log, showError);
  });
})();
