// The console: forms and buttons sent to the admin API with the console's CSRF token in a
// header, the sign-out, the idle limit, the phone-width menu and the day charts.
(function () {
  "use strict";

  function csrfToken() {
    var meta = document.querySelector('meta[name="csrf-token"]');
    return meta ? meta.getAttribute("content") : "";
  }

  var t = window.NBText.t;
  var said = window.NBText.said;

  function showMessage(text, failed) {
    var box = document.querySelector("[data-admin-message]");
    if (!box) return;
    box.textContent = said(text);
    box.classList.toggle("error", !!failed);
    box.scrollIntoView({ block: "nearest" });
  }

  function send(url, params) {
    return fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: {
        "Content-Type": "application/x-www-form-urlencoded",
        "X-CSRF-Token": csrfToken()
      },
      body: params.toString()
    }).then(function (res) { return res.json(); });
  }

  function goOn(target) {
    if (!target) return;
    setTimeout(function () {
      if (target === "reload") location.reload();
      else location.href = target;
    }, 600);
  }

  // Every field is sent, check boxes as "1" or "0", so that a save stores what the form shows.
  function formParams(form) {
    var params = new URLSearchParams();
    Array.prototype.forEach.call(form.elements, function (el) {
      if (!el.name || el.disabled) return;
      if (el.type === "checkbox") params.set(el.name, el.checked ? "1" : "0");
      else if (el.type === "radio") { if (el.checked) params.set(el.name, el.value); }
      else if (el.type !== "submit" && el.type !== "button") params.set(el.name, el.value);
    });
    return params;
  }

  // The page's own text for an outcome it knows: a success, or a clean-up refused because the
  // administrator's earlier one (data.job_id) still runs. Anything else keeps the server's message.
  function answerText(body, done) {
    if (body.success) return done || body.message;
    if (body.error_code === 409 && body.data && body.data.job_id >= 1 && t("js.attach_purge_busy")) {
      return t("js.attach_purge_busy").replace("%d", body.data.job_id);
    }
    return body.message;
  }

  // A form or button may name its own success text (data-done, from the language pack); other
  // outcomes show the server's message.
  function answer(body, then, done) {
    showMessage(answerText(body, done), !body.success);
    if (body.success) goOn(then);
  }

  function failed() { showMessage(t("js.admin_failed"), true); }

  function bindForms() {
    document.querySelectorAll("form[data-admin-form]").forEach(function (form) {
      form.addEventListener("submit", function (event) {
        event.preventDefault();
        if (form.hasAttribute("data-confirm") && !window.confirm(t("js.admin_confirm") || "?")) return;
        var button = form.querySelector("button[type=submit]");
        var done = form.getAttribute("data-done");
        if (button) button.disabled = true;
        send(form.getAttribute("action"), formParams(form))
          .then(function (body) { answer(body, form.getAttribute("data-then"), done); })
          .catch(failed)
          .then(function () { if (button) button.disabled = false; });
      });
    });
    document.querySelectorAll("[data-admin-action]").forEach(function (button) {
      button.addEventListener("click", function () {
        if (!window.confirm(t("js.admin_confirm") || "?")) return;
        var params = new URLSearchParams();
        if (button.hasAttribute("data-op")) params.set("op", button.getAttribute("data-op"));
        if (button.hasAttribute("data-id")) params.set("id", button.getAttribute("data-id"));
        // data-param-NAME="value" sends NAME=value as well.
        Array.prototype.forEach.call(button.attributes, function (attr) {
          if (attr.name.indexOf("data-param-") === 0) params.set(attr.name.slice(11), attr.value);
        });
        send(button.getAttribute("data-admin-action"), params)
          .then(function (body) { answer(body, "reload", button.getAttribute("data-done")); })
          .catch(failed);
      });
    });
  }

  function bindSignOut() {
    var button = document.querySelector("[data-admin-logout]");
    if (!button) return;
    button.addEventListener("click", function () {
      var params = new URLSearchParams();
      params.set("kind", "admin");
      params.set("_csrf", csrfToken());
      fetch("/api/v1/logout", {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/x-www-form-urlencoded" },
        body: params.toString()
      }).then(function () { location.href = "/admin"; }, function () { location.href = "/admin"; });
    });
  }

  // After the idle limit without input the server has ended the session; show the sign-in page.
  function watchIdle() {
    var limit = parseInt(document.body.getAttribute("data-admin-idle-ms"), 10);
    if (!limit) return;
    var timer;
    function reset() {
      clearTimeout(timer);
      timer = setTimeout(function () { location.href = "/admin?reason=idle"; }, limit + 1000);
    }
    ["click", "keydown", "scroll", "touchstart"].forEach(function (name) {
      document.addEventListener(name, reset, { passive: true });
    });
    reset();
  }

  function bindMenu() {
    var toggle = document.querySelector(".admin-menu-toggle");
    var nav = document.getElementById("admin-nav");
    if (!toggle || !nav) return;
    toggle.addEventListener("click", function () {
      var open = nav.classList.toggle("open");
      toggle.setAttribute("aria-expanded", open ? "true" : "false");
    });
  }

  // A bar per day, built from DOM nodes (no markup from data).
  function drawCharts() {
    var charts = window.NB_ADMIN_CHARTS || {};
    document.querySelectorAll("[data-admin-chart]").forEach(function (box) {
      var series = charts[box.getAttribute("data-admin-chart")];
      if (!series || !series.labels) return;
      var max = Math.max.apply(null, [1].concat(series.values || []));
      var list = document.createElement("ol");
      list.className = "admin-bars";
      series.labels.forEach(function (label, i) {
        var value = (series.values || [])[i] || 0;
        var item = document.createElement("li");
        var bar = document.createElement("span");
        bar.className = "bar";
        bar.style.height = Math.round((value / max) * 100) + "%";
        bar.title = label + ": " + value;
        var caption = document.createElement("small");
        caption.textContent = label;
        var count = document.createElement("b");
        count.textContent = value;
        item.appendChild(count);
        item.appendChild(bar);
        item.appendChild(caption);
        list.appendChild(item);
      });
      box.appendChild(list);
    });
  }

  // A table wider than its frame scrolls inside it; the frame then takes keyboard focus, so the
  // arrow keys scroll it too. Watched for size, as screens fill some tables after loading.
  function focusWideTables() {
    var wraps = document.querySelectorAll(".table-wrap");
    if (!wraps.length) return;
    function mark(wrap) {
      if (wrap.scrollWidth > wrap.clientWidth) wrap.setAttribute("tabindex", "0");
      else wrap.removeAttribute("tabindex");
    }
    var watcher = window.ResizeObserver ? new ResizeObserver(function (entries) {
      entries.forEach(function (entry) {
        var wrap = entry.target.closest(".table-wrap");
        if (wrap) mark(wrap);
      });
    }) : null;
    wraps.forEach(function (wrap) {
      mark(wrap);
      if (!watcher) return;
      watcher.observe(wrap);
      if (wrap.firstElementChild) watcher.observe(wrap.firstElementChild);
    });
  }

  // Shared with the scripts of single screens, which load after this one.
  window.NBAdmin = {
    csrfToken: csrfToken, t: t, said: said, answerText: answerText, showMessage: showMessage,
    send: send, formParams: formParams
  };

  // Each binding on its own: one that fails leaves the others working.
  document.addEventListener("DOMContentLoaded", function () {
    [bindForms, bindSignOut, watchIdle, bindMenu, drawCharts, focusWideTables].forEach(function (bind) {
      try {
        bind();
      } catch (err) {
        if (window.console) window.console.error(err);
      }
    });
  });
})();
