// Thread page: votes, favorite, board subscription, reports, the comment form and the share
// bar. Every action goes to the JSON API with the page's CSRF token.
(function () {
  "use strict";

  var t = window.NB.t;

  function say(text, failed) {
    var box = document.querySelector("[data-thread-message]");
    if (!box) return;
    box.textContent = text || "";
    box.classList.toggle("error", !!failed);
  }

  function send(url, fields) {
    var params = new URLSearchParams();
    Object.keys(fields).forEach(function (name) { params.set(name, fields[name]); });
    return window.NB.post(url, params).then(function (answer) {
      if (!answer || !answer.success) throw new Error((answer && answer.message) || t("js.thread_failed"));
      return answer;
    });
  }

  function fail(err) { say(err && err.message ? err.message : t("js.thread_failed"), true); }

  function postID() {
    var root = document.querySelector("[data-thread]");
    return root ? root.getAttribute("data-post-id") : "";
  }

  // The vote a button stands for: pressing the pressed one again withdraws the vote. The
  // count changes by (new - old) and the pressed state follows the new value.
  function onVote(button) {
    var group = button.closest("[data-vote-group]");
    var old = parseInt(group.getAttribute("data-my-vote"), 10) || 0;
    var wanted = parseInt(button.getAttribute("data-vote"), 10);
    var value = wanted === old ? 0 : wanted;
    send("/api/v1/vote", {
      target_type: button.getAttribute("data-target-type"),
      target_id: button.getAttribute("data-target-id"),
      value: String(value)
    }).then(function (answer) {
      var now = answer.data && answer.data.value !== undefined ? answer.data.value : value;
      var score = group.querySelector("[data-score]");
      if (score) score.textContent = String((parseInt(score.textContent, 10) || 0) + now - old);
      group.setAttribute("data-my-vote", String(now));
      group.querySelectorAll("[data-vote]").forEach(function (b) {
        b.setAttribute("aria-pressed", String(parseInt(b.getAttribute("data-vote"), 10) === now && now !== 0));
      });
    }).catch(fail);
  }

  function onFavorite(button) {
    var on = button.getAttribute("data-on") === "1";
    var fields = { post_id: postID() };
    if (on) fields.op = "off";
    send("/api/v1/favorite", fields).then(function () {
      on = !on;
      button.setAttribute("data-on", on ? "1" : "0");
      button.setAttribute("aria-pressed", String(on));
      button.classList.toggle("is-on", on);
      button.textContent = button.getAttribute(on ? "data-label-on" : "data-label-off");
    }).catch(fail);
  }

  function onToggle(button, url, fields) {
    var on = button.getAttribute("data-on") === "1";
    if (on) fields.op = "off";
    send(url, fields).then(function () { location.reload(); }).catch(fail);
  }

  function onReport(button) {
    var reason = window.prompt(t("js.thread_report_reason"));
    if (!reason) return;
    send("/api/v1/report", {
      target_type: button.getAttribute("data-target-type"),
      target_id: button.getAttribute("data-target-id"),
      reason: reason,
      detail: ""
    }).then(function () { say(t("js.thread_reported"), false); }).catch(fail);
  }

  function shareAddress(key, url, title) {
    var u = encodeURIComponent(url);
    var s = encodeURIComponent(title);
    var targets = {
      email: "mailto:?subject=" + s + "&body=" + u,
      whatsapp: "https://wa.me/?text=" + s + "%20" + u,
      telegram: "https://t.me/share/url?url=" + u + "&text=" + s,
      facebook: "https://www.facebook.com/sharer/sharer.php?u=" + u,
      x: "https://x.com/intent/tweet?url=" + u + "&text=" + s,
      linkedin: "https://www.linkedin.com/sharing/share-offsite/?url=" + u,
      pinterest: "https://pinterest.com/pin/create/button/?url=" + u + "&description=" + s,
      reddit: "https://www.reddit.com/submit?url=" + u + "&title=" + s,
      threads: "https://www.threads.net/intent/post?text=" + s + "%20" + u,
      bluesky: "https://bsky.app/intent/compose?text=" + s + "%20" + u,
      hackernews: "https://news.ycombinator.com/submitlink?u=" + u + "&t=" + s,
      qq: "https://connect.qq.com/widget/shareqq/index.html?url=" + u + "&title=" + s,
      qzone: "https://sns.qzone.qq.com/cgi-bin/qzshare/cgi_qzshare_onekey?url=" + u + "&title=" + s,
      weibo: "https://service.weibo.com/share/share.php?url=" + u + "&title=" + s,
      tieba: "https://tieba.baidu.com/f/commit/share/openShareApi?url=" + u + "&title=" + s,
      douban: "https://www.douban.com/share/service?href=" + u + "&name=" + s
    };
    return targets[key] || "";
  }

  function copyLink(url) {
    if (navigator.clipboard) {
      navigator.clipboard.writeText(url).then(function () { say(t("js.thread_copied"), false); }, fail);
    } else {
      window.prompt("", url);
    }
  }

  function onShare(button) {
    var bar = button.closest("[data-share-bar]");
    var url = bar.getAttribute("data-share-url") || location.href;
    var title = bar.getAttribute("data-share-title") || document.title;
    var key = button.getAttribute("data-share");
    if (key === "link") return copyLink(url);
    if (key === "native" && navigator.share) return navigator.share({ title: title, url: url }).catch(function () {});
    if (key === "native") return window.prompt(t("js.thread_qr_hint"), url);
    var target = shareAddress(key, url, title);
    if (target) window.open(target, "_blank", "noopener");
  }

  // The reply box moves under the comment it answers and names its author; cancelling puts it
  // back above the list.
  function setReplyTarget(form, button) {
    var parentID = button ? button.getAttribute("data-reply") : "";
    form.querySelector("[data-parent-id]").value = parentID || "0";
    var note = form.querySelector("[data-replying]");
    note.hidden = !parentID;
    note.querySelector("[data-replying-author]").textContent =
      button ? button.getAttribute("data-reply-author") || "" : "";
    if (parentID) {
      button.closest("li").appendChild(form);
      form.querySelector("textarea").focus();
    } else {
      formHome.parentNode.insertBefore(form, formHome.nextSibling);
    }
  }

  var formHome = null;

  function onCommentSubmit(form, event) {
    event.preventDefault();
    var fields = {};
    new FormData(form).forEach(function (value, name) { fields[name] = value; });
    send("/api/v1/comment", fields).then(function () { location.reload(); }).catch(fail);
  }

  document.addEventListener("DOMContentLoaded", function () {
    var form = document.querySelector("[data-comment-form]");
    if (form) {
      formHome = document.createComment("reply box");
      form.parentNode.insertBefore(formHome, form);
      form.addEventListener("submit", function (event) { onCommentSubmit(form, event); });
    }
    document.addEventListener("click", function (event) {
      var el = event.target.closest("button");
      if (!el) return;
      if (el.hasAttribute("data-vote")) onVote(el);
      else if (el.hasAttribute("data-favorite")) onFavorite(el);
      else if (el.hasAttribute("data-subscribe")) onToggle(el, "/api/v1/subscribe", { board_id: el.getAttribute("data-board-id") });
      else if (el.hasAttribute("data-report")) onReport(el);
      else if (el.hasAttribute("data-share")) onShare(el);
      else if (el.hasAttribute("data-reply") && form) setReplyTarget(form, el);
      else if (el.hasAttribute("data-reply-cancel") && form) setReplyTarget(form, null);
    });
  });
})();
