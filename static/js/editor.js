// Post editor: sends the form to the write API, shows the link field only for link posts, turns
// the scheduled time into Unix seconds, loads the content captcha and runs the quality check.
(function () {
  "use strict";

  var t = window.NB.t;
  var said = window.NB.said;
  var post = window.NB.post;

  function showMessage(form, text, failed) {
    var box = form.querySelector("[data-editor-message]");
    if (!box) return;
    box.textContent = said(text);
    box.classList.toggle("error", !!failed);
  }

  function syncPostType(form) {
    var checked = form.querySelector("input[name=post_type]:checked");
    var isLink = !!checked && checked.value === "link";
    form.querySelectorAll("[data-link-only]").forEach(function (el) { el.hidden = !isLink; });
  }

  function syncPublishAt(form) {
    var picker = form.querySelector("[data-publish-at]");
    var field = form.querySelector("input[name=publish_at]");
    if (!picker || !field) return;
    var when = picker.value ? new Date(picker.value).getTime() : NaN;
    field.value = isNaN(when) ? "" : String(Math.floor(when / 1000));
  }

  function formParams(form) {
    var params = new URLSearchParams();
    new FormData(form).forEach(function (value, name) {
      if (typeof value === "string") params.append(name, value);
    });
    return params;
  }

  function submit(form, event) {
    event.preventDefault();
    syncPublishAt(form);
    var button = form.querySelector("button[type=submit]");
    button.disabled = true;
    post(form.getAttribute("action"), formParams(form))
      .then(function (body) {
        showMessage(form, body.message, !body.success);
        if (body.success && body.data && body.data.missing_files && body.data.missing_files.length) {
          showMissingFiles(form, body.data);
          return;
        }
        if (body.success && body.data && body.data.url) {
          location.href = body.data.url;
          return;
        }
        if (body.field) {
          var input = form.querySelector('[name="' + body.field + '"]');
          if (input) input.focus();
        }
        NB.loadCaptcha(form);  // every attempt uses the captcha up
      })
      .catch(function () { showMessage(form, t("js.editor_failed"), true); })
      .then(function () { button.disabled = false; });
  }

  // The post was saved, but files its body shows no longer exist: the author is told which, and
  // stays in the editor (now editing the saved post) to upload them again.
  function showMissingFiles(form, data) {
    var box = form.querySelector("[data-editor-message]");
    if (!box) return;
    box.textContent = "";
    box.classList.add("error");
    var notice = document.createElement("p");
    notice.setAttribute("data-missing-notice", "");
    notice.textContent = said(data.missing_notice);
    box.appendChild(notice);
    var list = document.createElement("ul");
    data.missing_files.forEach(function (address) {
      var item = document.createElement("li");
      item.textContent = address;
      list.appendChild(item);
    });
    box.appendChild(list);
    if (data.url) {
      var open = document.createElement("a");
      open.href = data.url;
      open.textContent = t("js.editor_open_post");
      box.appendChild(open);
    }
    if (!form.querySelector("input[name=id]") && data.id && !data.scheduled) {
      var id = document.createElement("input");
      id.type = "hidden";
      id.name = "id";
      id.value = String(data.id);
      form.appendChild(id);
      form.setAttribute("action", "/api/v1/post/update");
    }
  }

  function showQuality(box, data) {
    box.textContent = "";
    var score = document.createElement("p");
    score.textContent = t("js.editor_quality") + ": " + data.quality;
    box.appendChild(score);
    var tips = document.createElement("ul");
    (data.tips || []).forEach(function (tip) {
      var item = document.createElement("li");
      item.textContent = tip;
      tips.appendChild(item);
    });
    box.appendChild(tips);
  }

  function checkQuality(form, button) {
    var box = form.querySelector("[data-quality-result]");
    var params = new URLSearchParams();
    params.set("title", form.elements.title.value);
    params.set("body", form.elements.body.value);
    var checked = form.querySelector("input[name=post_type]:checked");
    params.set("post_type", checked ? checked.value : "text");
    button.disabled = true;
    post("/api/v1/post/quality-check", params)
      .then(function (body) {
        if (body.success && body.data) showQuality(box, body.data);
        else box.textContent = said(body.message);
      })
      .catch(function () { box.textContent = t("js.editor_failed"); })
      .then(function () { button.disabled = false; });
  }

  // The Markdown that shows a stored attachment in the body.
  function attachMarkdown(data) {
    var name = (data.filename || "file").replace(/[\[\]]/g, "");
    if (data.kind === "image") return "![" + name + "](" + data.public_url + ")";
    if (data.kind === "file" && data.download_url) return "[" + name + "](" + data.download_url + ")";
    return "[" + name + "](" + data.public_url + ")";
  }

  function insertAtCursor(area, text) {
    var start = area.selectionStart || 0;
    var end = area.selectionEnd || 0;
    var before = area.value.slice(0, start);
    var gap = before && !/\n$/.test(before) ? "\n" : "";
    area.value = before + gap + text + "\n" + area.value.slice(end);
    area.selectionStart = area.selectionEnd = (before + gap + text + "\n").length;
    area.focus();
  }

  // The upload control: a button that opens the file picker; the file goes up in the protocol
  // of the attachment configuration, with a progress bar and a cancel button, and its Markdown
  // lands in the body at the cursor.
  function setupUpload(form) {
    var box = form.querySelector("[data-attach-box]");
    if (!box) return;
    var input = box.querySelector("[data-attach-upload]");
    var pick = box.querySelector("[data-attach-pick]");
    var bar = box.querySelector("[data-attach-progress]");
    var cancel = box.querySelector("[data-attach-cancel]");
    var status = box.querySelector("[data-attach-status]");
    var config = null;
    var running = null;

    function busy(on) {
      var hadFocus = document.activeElement === pick;
      bar.hidden = !on;
      cancel.hidden = !on;
      if (on) bar.value = 0;
      if (on && hadFocus) cancel.focus();  // keyboard users keep a control under their hands
      pick.disabled = on;
    }

    fetch("/api/v1/attach/config", { credentials: "same-origin" })
      .then(function (res) { return res.json(); })
      .then(function (body) {
        var cfg = body && body.data;
        if (!cfg || !cfg.enabled) return;
        config = cfg;
        input.accept = [cfg.accept_image, cfg.accept_file, cfg.accept_media]
          .filter(function (list) { return !!list; }).join(",");
        box.hidden = false;
      })
      .catch(function () {});

    pick.addEventListener("click", function () { input.click(); });
    cancel.addEventListener("click", function () { if (running) running.cancel(); });
    input.addEventListener("change", function () {
      var file = input.files && input.files[0];
      input.value = "";
      if (!file || !config || running) return;
      busy(true);
      status.textContent = t("js.attach_uploading");
      running = window.NB.uploadAttachment(file, config, {
        progress: function (sent, total) { bar.value = total > 0 ? Math.round(sent * 100 / total) : 100; }
      });
      running.done
        .then(function (result) {
          status.textContent = said(result.message);
          insertAtCursor(form.elements.body, attachMarkdown(result.attachment || {}));
        }, function (error) {
          status.textContent = error.cancelled ? t("js.attach_cancelled") : (said(error.message) || t("js.attach_failed"));
          return "failed";
        })
        .then(function (outcome) {
          running = null;
          busy(false);
          if (outcome === "failed") pick.focus();
        });
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    var form = document.querySelector("[data-editor-form]");
    if (form) {
      syncPostType(form);
      form.querySelectorAll("input[name=post_type]").forEach(function (radio) {
        radio.addEventListener("change", function () { syncPostType(form); });
      });
      var firstKey = form.querySelector("[data-captcha] input[name=captcha_key]");
      if (firstKey && !firstKey.value) NB.loadCaptcha(form);  // else the page brought its first one
      setupUpload(form);
      var refresh = form.querySelector("[data-captcha-refresh]");
      if (refresh) refresh.addEventListener("click", function () { NB.loadCaptcha(form); });
      var quality = form.querySelector("[data-quality-check]");
      if (quality) quality.addEventListener("click", function () { checkQuality(form, quality); });
      form.addEventListener("submit", function (event) { submit(form, event); });
    }
    document.body.classList.remove("nb-post-booting");
  });
})();
