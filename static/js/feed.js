// The endless lists of the feed, board and tag pages: window.NB_FEED holds the list settings;
// the next page of /api/v1/feed is added below the list when the reader scrolls near its end or
// presses "Load more". Each item becomes the same card as the server's (feed_post.html); the
// feed's items carry no time, so later cards show no date.
(function () {
  "use strict";

  var settings = window.NB_FEED;
  if (!settings) return;
  var offset = settings.offset || 0;
  var hasMore = !!settings.hasMore;
  var loading = false;
  var seen = {};

  function t(key, fallback) {
    var dict = window.NB_I18N || {};
    return dict[key] || fallback;
  }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function link(href, text, className) {
    var a = el("a", className, text);
    a.href = href;
    return a;
  }

  function postNode(item, labels) {
    var article = el("article", "feed-post" + (item.cover_url ? " has-cover" : ""));
    article.setAttribute("data-post-id", String(item.id));
    article.setAttribute("data-board-id", String(item.board_id || 0));
    var main = el("div", "feed-post-main");
    var title = el("h2", "feed-post-title");
    title.appendChild(link(item.url, item.title));
    main.appendChild(title);
    if (item.excerpt) main.appendChild(el("p", "feed-post-excerpt", item.excerpt));

    var meta = el("p", "feed-post-meta muted");
    var author = link(item.profile_url, "", "feed-post-author");
    var avatar = el("img", "avatar");
    avatar.src = item.author_avatar;
    avatar.alt = "";
    avatar.width = 20;
    avatar.height = 20;
    author.appendChild(avatar);
    author.appendChild(document.createTextNode(item.author_name));
    meta.appendChild(author);
    if (settings.showBoard !== false && item.board_slug && settings.scope !== "board") {
      meta.appendChild(document.createTextNode(" · "));
      meta.appendChild(link("/board/" + encodeURIComponent(item.board_slug), item.board_name));
    }
    meta.appendChild(document.createTextNode(
      " · " + labels.score + " " + item.score + " · " + labels.comments + " " + item.comment_count));
    main.appendChild(meta);

    if (item.tags && item.tags.length) {
      var tags = el("p", "feed-post-tags");
      item.tags.forEach(function (tag) {
        tags.appendChild(link("/tag/" + encodeURIComponent(tag.slug), "#" + tag.name, "feed-tag"));
      });
      main.appendChild(tags);
    }
    article.appendChild(main);

    if (item.cover_url) {
      var cover = link(item.url, "", "feed-post-cover");
      cover.tabIndex = -1;
      cover.setAttribute("aria-hidden", "true");
      var img = el("img");
      img.src = item.cover_url;
      img.alt = "";
      img.loading = "lazy";
      cover.appendChild(img);
      article.appendChild(cover);
    }
    return article;
  }

  function feedURL() {
    var params = new URLSearchParams();
    params.set("scope", settings.scope || "home");
    params.set("sort", settings.sort || "hot");
    params.set("offset", String(offset));
    if (settings.boardId) params.set("board_id", String(settings.boardId));
    if (settings.board) params.set("board", settings.board);
    if (settings.tag) params.set("tag", settings.tag);
    return "/api/v1/feed?" + params.toString();
  }

  function loadMore(list, button) {
    if (loading || !hasMore) return;
    loading = true;
    button.disabled = true;
    var labels = {
      score: button.getAttribute("data-label-score") || "",
      comments: button.getAttribute("data-label-comments") || ""
    };
    fetch(feedURL(), { credentials: "same-origin", headers: { Accept: "application/json" } })
      .then(function (res) { return res.json(); })
      .then(function (body) {
        if (!body || !body.success || !body.data) throw new Error("feed");
        (body.data.items || []).forEach(function (item) {
          if (seen[item.id]) return;
          seen[item.id] = true;
          list.appendChild(postNode(item, labels));
        });
        offset = body.data.next_offset;
        hasMore = !!body.data.has_more;
      })
      .catch(function () {
        window.alert(t("js.feed_load_failed", "Could not load more posts."));
      })
      .then(function () {
        loading = false;
        button.disabled = false;
        button.hidden = !hasMore;
      });
  }

  document.addEventListener("DOMContentLoaded", function () {
    // An ad among the cards may carry the same attributes; only the page's own cards count
    // (pinned and featured ones above the list too).
    var own = window.NB.own;
    var holder = own("[data-feed-list]");
    var button = own("button[data-feed-more]");
    if (!holder || !button) return;
    var list = own(".feed-list", holder) || holder;
    window.NB.ownAll("article[data-post-id]").forEach(function (card) {
      seen[card.getAttribute("data-post-id")] = true;
    });
    button.hidden = !hasMore;
    button.addEventListener("click", function () { loadMore(list, button); });
    if ("IntersectionObserver" in window) {
      new IntersectionObserver(function (entries) {
        if (entries[0].isIntersecting) loadMore(list, button);
      }, { rootMargin: "400px" }).observe(button);
    }
  });
})();
