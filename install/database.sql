-- nimbora database creation script.
-- Imported by the install wizard: whole-line "--" comments only, statements end with ";",
-- no ";" inside literals. Table names are written with the default prefix and rewritten to
-- the configured prefix on import. Every table is InnoDB, utf8mb4 with utf8mb4_unicode_ci;
-- display names and their look-alike keys use utf8mb4_uca1400_ai_ci, which weighs each emoji
-- and each ideograph beyond the Basic Multilingual Plane as itself (the import writes the
-- server's nearest collation where it has no such one).
-- The script holds the schema in its current shape: the start-up upgrade finds nothing to add.

-- ---------------------------------------------------------------------------
-- Members
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `nb_users` (
  `id` int NOT NULL AUTO_INCREMENT,
  `username` varchar(64) NOT NULL,
  `email` varchar(191) NOT NULL DEFAULT '',
  `password` varchar(255) NOT NULL DEFAULT '',
  `display_name` varchar(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_ai_ci NOT NULL DEFAULT '',
  `bio` varchar(500) NOT NULL DEFAULT '',
  `karma` int NOT NULL DEFAULT 0,
  `birth_year` int NOT NULL DEFAULT 0,
  `conduct_ok` tinyint NOT NULL DEFAULT 1,
  `status` tinyint NOT NULL DEFAULT 1,
  `banned_until` int(10) NOT NULL DEFAULT 0,
  `ban_reason` varchar(255) NOT NULL DEFAULT '',
  `created_at` int(10) NOT NULL DEFAULT 0,
  `profile_public` tinyint NOT NULL DEFAULT 1,
  `locale` varchar(16) NOT NULL DEFAULT '',
  `gid` int NOT NULL DEFAULT 2,
  `avatar` varchar(255) NOT NULL DEFAULT '',
  `reg_ip` varchar(45) NOT NULL DEFAULT '',
  `last_login_ip` varchar(45) NOT NULL DEFAULT '',
  `last_login_at` int(10) NOT NULL DEFAULT 0,
  `display_name_changed_at` int(10) NOT NULL DEFAULT 0,
  `profile_slug` varchar(32) NOT NULL DEFAULT '',
  `profile_slug_changed_at` int(10) NOT NULL DEFAULT 0,
  `post_count` int NOT NULL DEFAULT 0,
  `comment_count` int NOT NULL DEFAULT 0,
  `password_set` tinyint NOT NULL DEFAULT 1 COMMENT '0: made by single sign-on, no password its member knows',
  `username_skeleton` varchar(255) NULL DEFAULT NULL,
  `display_name_skeleton` varchar(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_ai_ci NULL DEFAULT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_username` (`username`),
  UNIQUE KEY `uk_display_name` (`display_name`),
  UNIQUE KEY `uk_profile_slug` (`profile_slug`),
  KEY `idx_email` (`email`),
  KEY `idx_gid` (`gid`),
  KEY `idx_status` (`status`),
  KEY `idx_created` (`created_at`),
  KEY `idx_last_login` (`last_login_at`),
  KEY `idx_status_karma` (`status`, `karma`, `id`, `display_name`, `profile_slug`),
  KEY `idx_username_skeleton` (`username_skeleton`),
  KEY `idx_display_name_skeleton` (`display_name_skeleton`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_groups` (
  `gid` int NOT NULL AUTO_INCREMENT,
  `group_name` varchar(64) NOT NULL,
  `group_desc` varchar(255) NOT NULL DEFAULT '',
  `is_system` tinyint NOT NULL DEFAULT 0,
  `is_default` tinyint NOT NULL DEFAULT 0,
  `status` tinyint NOT NULL DEFAULT 1,
  `sort_order` int NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `updated_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`gid`),
  UNIQUE KEY `uk_name` (`group_name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_group_permissions` (
  `id` int NOT NULL AUTO_INCREMENT,
  `gid` int NOT NULL,
  `perm_key` varchar(64) NOT NULL,
  `perm_value` tinyint NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_gid_key` (`gid`, `perm_key`),
  KEY `idx_gid` (`gid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_sessions` (
  `id` int NOT NULL AUTO_INCREMENT,
  `kind` varchar(16) NOT NULL COMMENT 'user|admin',
  `user_id` int NOT NULL,
  `token` varchar(64) NOT NULL,
  `csrf` varchar(64) NOT NULL DEFAULT '',
  `username` varchar(64) NOT NULL DEFAULT '',
  `expire_at` int(10) NOT NULL,
  `client_ip` varchar(45) NOT NULL DEFAULT '',
  `user_agent` varchar(255) NOT NULL DEFAULT '',
  `created_at` int(10) NOT NULL DEFAULT 0,
  `last_seen` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_token` (`token`),
  KEY `idx_kind_user` (`kind`, `user_id`),
  KEY `idx_expire_at` (`expire_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='前后台登录会话（持久化）';

CREATE TABLE IF NOT EXISTS `nb_oauth_identities` (
  `id` int NOT NULL AUTO_INCREMENT,
  `provider` varchar(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  `subject` varchar(191) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL COMMENT 'IdP sub',
  `user_id` int NOT NULL,
  `created_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_provider_subject` (`provider`, `subject`),
  KEY `idx_user_id` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_password_resets` (
  `id` int NOT NULL AUTO_INCREMENT,
  `user_id` int NOT NULL,
  `token_hash` varchar(128) NOT NULL,
  `expires_at` int(10) NOT NULL DEFAULT 0,
  `used` tinyint NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_token_hash` (`token_hash`),
  KEY `idx_user` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_blocks` (
  `id` int NOT NULL AUTO_INCREMENT,
  `user_id` int NOT NULL,
  `blocked_user_id` int NOT NULL,
  `created_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_user_blocked` (`user_id`, `blocked_user_id`),
  KEY `idx_blocked` (`blocked_user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_notices` (
  `id` int NOT NULL AUTO_INCREMENT,
  `user_id` int NOT NULL,
  `kind` varchar(16) NOT NULL DEFAULT '',
  `title` varchar(255) NOT NULL DEFAULT '',
  `body` varchar(1000) NOT NULL DEFAULT '',
  `ref_url` varchar(512) NOT NULL DEFAULT '',
  `is_read` tinyint NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_user_read` (`user_id`, `is_read`),
  KEY `idx_user_id` (`user_id`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---------------------------------------------------------------------------
-- Structure: categories, boards, moderators, tags
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `nb_categories` (
  `id` int NOT NULL AUTO_INCREMENT,
  `slug` varchar(64) NOT NULL DEFAULT '',
  `name` varchar(128) NOT NULL DEFAULT '',
  `sort_order` int NOT NULL DEFAULT 0,
  `status` tinyint NOT NULL DEFAULT 1,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `description` varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_slug` (`slug`),
  KEY `idx_status_sort` (`status`, `sort_order`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_boards` (
  `id` int NOT NULL AUTO_INCREMENT,
  `category_id` int NOT NULL DEFAULT 0,
  `slug` varchar(64) NOT NULL DEFAULT '',
  `name` varchar(128) NOT NULL DEFAULT '',
  `description` varchar(255) NOT NULL DEFAULT '',
  `status` tinyint NOT NULL DEFAULT 1,
  `sort_order` int NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_slug` (`slug`),
  KEY `idx_category` (`category_id`, `sort_order`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_board_mods` (
  `id` int NOT NULL AUTO_INCREMENT,
  `board_id` int NOT NULL,
  `user_id` int NOT NULL,
  `created_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_mod` (`board_id`, `user_id`),
  KEY `idx_user` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_subscriptions` (
  `id` int NOT NULL AUTO_INCREMENT,
  `user_id` int NOT NULL,
  `board_id` int NOT NULL,
  `created_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_user_board` (`user_id`, `board_id`),
  KEY `idx_board` (`board_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_tags` (
  `id` int NOT NULL AUTO_INCREMENT,
  `slug` varchar(64) NOT NULL DEFAULT '',
  `name` varchar(64) NOT NULL DEFAULT '',
  `status` tinyint NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`),
  KEY `idx_slug` (`slug`),
  KEY `idx_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---------------------------------------------------------------------------
-- Content: posts, comments, tags of posts, votes, favorites, reports, views
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `nb_posts` (
  `id` int NOT NULL AUTO_INCREMENT,
  `board_id` int NOT NULL DEFAULT 0,
  `user_id` int NOT NULL DEFAULT 0,
  `post_type` varchar(16) NOT NULL DEFAULT 'text',
  `title` varchar(255) NOT NULL DEFAULT '',
  `slug` varchar(191) NOT NULL DEFAULT '',
  `body` mediumtext NULL,
  `link_url` varchar(512) NOT NULL DEFAULT '',
  `status` tinyint NOT NULL DEFAULT 1,
  `score` int NOT NULL DEFAULT 0,
  `upvote_count` int NOT NULL DEFAULT 0,
  `downvote_count` int NOT NULL DEFAULT 0,
  `comment_count` int NOT NULL DEFAULT 0,
  `quality` double NOT NULL DEFAULT 0,
  `hot_score` double NOT NULL DEFAULT 0,
  `sticky` tinyint NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `updated_at` int(10) NOT NULL DEFAULT 0,
  `sticky_at` int(10) NOT NULL DEFAULT 0,
  `sticky_scope` varchar(16) NOT NULL DEFAULT '',
  `sticky_until` int(10) NOT NULL DEFAULT 0,
  `sticky_by` bigint NOT NULL DEFAULT 0,
  `sticky_sort` int NOT NULL DEFAULT 0,
  `publish_at` int(10) NOT NULL DEFAULT 0,
  `edited_at` int(10) NOT NULL DEFAULT 0,
  `view_count` int NOT NULL DEFAULT 0,
  `favorite_count` int NOT NULL DEFAULT 0,
  `image_count` int NOT NULL DEFAULT 0,
  `admin_boost` decimal(6,3) NOT NULL DEFAULT 0,
  `boost_until` int(10) NOT NULL DEFAULT 0,
  `boost_note` varchar(255) NOT NULL DEFAULT '',
  `boost_by` int NOT NULL DEFAULT 0,
  `boost_at` int(10) NOT NULL DEFAULT 0,
  `is_featured` tinyint NOT NULL DEFAULT 0,
  `featured_at` int(10) NOT NULL DEFAULT 0,
  `featured_by` int NOT NULL DEFAULT 0,
  `featured_sort` int NOT NULL DEFAULT 0,
  `trashed_by` varchar(16) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_board_status` (`board_id`, `status`, `created_at`),
  KEY `idx_user_created` (`user_id`, `created_at`),
  KEY `idx_status_created` (`status`, `created_at`),
  KEY `idx_status_hot` (`status`, `hot_score`),
  KEY `idx_status_publish` (`status`, `publish_at`),
  KEY `idx_featured` (`status`, `is_featured`, `featured_sort`),
  KEY `idx_status_score` (`status`, `score`),
  KEY `idx_board_hot` (`board_id`, `status`, `hot_score`),
  KEY `idx_board_score` (`board_id`, `status`, `score`),
  KEY `idx_user_status` (`user_id`, `status`),
  KEY `idx_user_id` (`user_id`, `id`),
  KEY `idx_status_updated` (`status`, `updated_at`),
  KEY `idx_sticky` (`sticky`, `status`, `sticky_scope`, `board_id`, `sticky_until`),
  KEY `idx_created` (`created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_comments` (
  `id` int NOT NULL AUTO_INCREMENT,
  `post_id` int NOT NULL,
  `user_id` int NOT NULL,
  `parent_id` int NOT NULL DEFAULT 0,
  `body` mediumtext NULL,
  `status` tinyint NOT NULL DEFAULT 1,
  `score` int NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `updated_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_post_status` (`post_id`, `status`, `id`),
  KEY `idx_user_created` (`user_id`, `created_at`),
  KEY `idx_user_status` (`user_id`, `status`),
  KEY `idx_user_id` (`user_id`, `id`),
  KEY `idx_status_created` (`status`, `created_at`),
  KEY `idx_created` (`created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_post_tags` (
  `post_id` int NOT NULL,
  `tag_id` int NOT NULL,
  `status` tinyint NOT NULL DEFAULT 0,
  `score` int NOT NULL DEFAULT 0,
  `hot_score` double NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`post_id`, `tag_id`),
  KEY `idx_tag` (`tag_id`),
  KEY `idx_tag_hot` (`tag_id`, `status`, `hot_score`),
  KEY `idx_tag_score` (`tag_id`, `status`, `score`),
  KEY `idx_tag_created` (`tag_id`, `status`, `created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_votes` (
  `id` int NOT NULL AUTO_INCREMENT,
  `user_id` int NOT NULL,
  `target_type` varchar(16) NOT NULL,
  `target_id` int NOT NULL,
  `value` tinyint NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `updated_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_user_target` (`user_id`, `target_type`, `target_id`),
  KEY `idx_target` (`target_type`, `target_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_favorites` (
  `id` int NOT NULL AUTO_INCREMENT,
  `user_id` int NOT NULL,
  `post_id` int NOT NULL,
  `created_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_user_post` (`user_id`, `post_id`),
  KEY `idx_post` (`post_id`),
  KEY `idx_user_created` (`user_id`, `created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_name_claims` (
  `field` varchar(16) NOT NULL,
  `skeleton` varchar(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_ai_ci NOT NULL,
  `user_id` int NOT NULL,
  `first_holder` tinyint NOT NULL DEFAULT 0,
  PRIMARY KEY (`field`, `skeleton`, `user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_post_view_dedup` (
  `post_id` int NOT NULL,
  `viewer_key` varchar(64) NOT NULL,
  `last_view_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`post_id`, `viewer_key`),
  KEY `idx_last` (`last_view_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The console's site totals, counted in the background (tables that grow with the site are
-- never counted while a page waits).
CREATE TABLE IF NOT EXISTS `nb_site_totals` (
  `name` varchar(32) NOT NULL,
  `value` bigint NOT NULL DEFAULT 0,
  `counted_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_reports` (
  `id` int NOT NULL AUTO_INCREMENT,
  `reporter_id` int NOT NULL,
  `target_type` varchar(16) NOT NULL,
  `target_id` int NOT NULL,
  `reason` varchar(32) NOT NULL DEFAULT '',
  `detail` varchar(500) NOT NULL DEFAULT '',
  `status` tinyint NOT NULL DEFAULT 0,
  `handled_by` int NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `handle_note` varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_status` (`status`, `id`),
  KEY `idx_target` (`target_type`, `target_id`),
  KEY `idx_reporter` (`reporter_id`, `created_at`),
  KEY `idx_created` (`created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---------------------------------------------------------------------------
-- Attachments
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `nb_attachments` (
  `id` int NOT NULL AUTO_INCREMENT,
  `user_id` int NOT NULL,
  `driver` varchar(16) NOT NULL DEFAULT 'local',
  `attach_key` varchar(128) NOT NULL,
  `filename` varchar(255) NOT NULL DEFAULT '',
  `remote_file_id` varchar(128) NOT NULL DEFAULT '',
  `storage_path` varchar(512) NOT NULL DEFAULT '',
  `public_url` varchar(512) NOT NULL DEFAULT '',
  `thumb_url` varchar(512) NOT NULL DEFAULT '',
  `mime` varchar(128) NOT NULL DEFAULT '',
  `ext` varchar(16) NOT NULL DEFAULT '',
  `bytes` bigint NOT NULL DEFAULT 0,
  `width` int NOT NULL DEFAULT 0,
  `height` int NOT NULL DEFAULT 0,
  `sha256` varchar(64) NOT NULL DEFAULT '',
  `status` tinyint NOT NULL DEFAULT 1,
  `downloads` int NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `updated_at` int(10) NOT NULL DEFAULT 0,
  `deleted_at` int(10) NOT NULL DEFAULT 0,
  `trash_post_id` int NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_attach_key` (`attach_key`),
  KEY `idx_user_status` (`user_id`, `status`, `id`),
  KEY `idx_orphan_scan` (`status`, `created_at`),
  KEY `idx_public_url` (`public_url`),
  KEY `idx_thumb_url` (`thumb_url`),
  KEY `idx_storage_path` (`storage_path`),
  KEY `idx_remote_file_id` (`remote_file_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_attachment_refs` (
  `id` int NOT NULL AUTO_INCREMENT,
  `attach_id` int NOT NULL,
  `target_type` varchar(16) NOT NULL,
  `target_id` int NOT NULL,
  `created_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_ref` (`attach_id`, `target_type`, `target_id`),
  KEY `idx_target` (`target_type`, `target_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_purge_jobs` (
  `id` int NOT NULL AUTO_INCREMENT,
  `job_type` varchar(32) NOT NULL DEFAULT 'attach_days',
  `status` varchar(16) NOT NULL DEFAULT 'queued',
  `admin_id` int NOT NULL DEFAULT 0,
  `payload_json` text NULL,
  `total` int NOT NULL DEFAULT 0,
  `done` int NOT NULL DEFAULT 0,
  `success` int NOT NULL DEFAULT 0,
  `failed` int NOT NULL DEFAULT 0,
  `skipped` int NOT NULL DEFAULT 0,
  `left_in_trash` int NOT NULL DEFAULT -1,
  `last_error` varchar(512) NOT NULL DEFAULT '',
  `message` varchar(512) NOT NULL DEFAULT '',
  `created_at` int(10) NOT NULL DEFAULT 0,
  `updated_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_purge_admin_status` (`admin_id`, `status`),
  KEY `idx_purge_status_id` (`status`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---------------------------------------------------------------------------
-- Distribution to outside platforms
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `nb_dist_tasks` (
  `id` int NOT NULL AUTO_INCREMENT,
  `user_id` int NOT NULL DEFAULT 0,
  `post_id` int NOT NULL DEFAULT 0,
  `mode` varchar(16) NOT NULL DEFAULT 'draft',
  `token_hash` char(64) NOT NULL DEFAULT '',
  `token_exp` int(10) NOT NULL DEFAULT 0,
  `content_hash` char(64) NOT NULL DEFAULT '',
  `placeholder_nonce` char(16) NOT NULL DEFAULT '',
  `platforms` varchar(512) NOT NULL DEFAULT '',
  `status` tinyint NOT NULL DEFAULT 0,
  `images_total` int NOT NULL DEFAULT 0,
  `client_ua` varchar(255) NOT NULL DEFAULT '',
  `ip` varchar(64) NOT NULL DEFAULT '',
  `created_at` int(10) NOT NULL DEFAULT 0,
  `finished_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_user` (`user_id`, `created_at`),
  KEY `idx_post` (`post_id`),
  KEY `idx_status_exp` (`status`, `token_exp`),
  KEY `idx_token` (`token_hash`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_dist_results` (
  `id` int NOT NULL AUTO_INCREMENT,
  `task_id` int NOT NULL DEFAULT 0,
  `platform` varchar(32) NOT NULL DEFAULT '',
  `account_label` varchar(128) NOT NULL DEFAULT '',
  `status` varchar(16) NOT NULL DEFAULT 'failed',
  `remote_url` varchar(500) NOT NULL DEFAULT '',
  `error_code` varchar(48) NOT NULL DEFAULT '',
  `error_msg` varchar(255) NOT NULL DEFAULT '',
  `images_uploaded` int NOT NULL DEFAULT 0,
  `images_total` int NOT NULL DEFAULT 0,
  `duration_ms` int NOT NULL DEFAULT 0,
  `started_at` int(10) NOT NULL DEFAULT 0,
  `finished_at` int(10) NOT NULL DEFAULT 0,
  `raw_note` varchar(500) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uniq_task_platform` (`task_id`, `platform`),
  KEY `idx_platform` (`platform`, `finished_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_dist_accounts` (
  `id` int NOT NULL AUTO_INCREMENT,
  `user_id` int NOT NULL DEFAULT 0,
  `platform` varchar(32) NOT NULL DEFAULT '',
  `account_label` varchar(128) NOT NULL DEFAULT '',
  `last_ok_at` int(10) NOT NULL DEFAULT 0,
  `last_probe_at` int(10) NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `updated_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uniq_user_platform` (`user_id`, `platform`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---------------------------------------------------------------------------
-- Site: settings, navigation, advertising, announcements, pages
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `nb_settings` (
  `k` varchar(100) NOT NULL,
  `v` mediumtext NULL,
  PRIMARY KEY (`k`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_nav_items` (
  `id` int NOT NULL AUTO_INCREMENT,
  `nav_key` varchar(32) NULL DEFAULT NULL,
  `title` varchar(64) NOT NULL,
  `url` varchar(255) NOT NULL,
  `target` varchar(16) NOT NULL DEFAULT '_self',
  `icon` varchar(64) NOT NULL DEFAULT '',
  `sort_order` int NOT NULL DEFAULT 100,
  `status` tinyint NOT NULL DEFAULT 1,
  `is_system` tinyint NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `updated_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_nav_key` (`nav_key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_ad_slots` (
  `id` int NOT NULL AUTO_INCREMENT,
  `slot_key` varchar(64) NOT NULL,
  `name` varchar(64) NOT NULL,
  `page_hint` varchar(128) NOT NULL DEFAULT '',
  `size_hint` varchar(64) NOT NULL DEFAULT '',
  `status` tinyint NOT NULL DEFAULT 1,
  `is_system` tinyint NOT NULL DEFAULT 1,
  `sort_order` int NOT NULL DEFAULT 100,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `updated_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_slot_key` (`slot_key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_ad_creatives` (
  `id` int NOT NULL AUTO_INCREMENT,
  `title` varchar(128) NOT NULL,
  `slot_key` varchar(64) NOT NULL,
  `media_type` varchar(16) NOT NULL,
  `image_url` varchar(512) NOT NULL DEFAULT '',
  `link_url` varchar(512) NOT NULL DEFAULT '',
  `html_body` mediumtext NULL,
  `text_body` varchar(255) NOT NULL DEFAULT '',
  `weight` int NOT NULL DEFAULT 100,
  `status` tinyint NOT NULL DEFAULT 1,
  `start_at` int(10) NOT NULL DEFAULT 0,
  `end_at` int(10) NOT NULL DEFAULT 0,
  `board_id` int NOT NULL DEFAULT 0,
  `impressions` int NOT NULL DEFAULT 0,
  `clicks` int NOT NULL DEFAULT 0,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `updated_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_slot_status` (`slot_key`, `status`),
  KEY `idx_board` (`board_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_announcements` (
  `id` int NOT NULL AUTO_INCREMENT,
  `title` varchar(255) NOT NULL DEFAULT '',
  `body` mediumtext NULL,
  `status` tinyint NOT NULL DEFAULT 1,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `sticky` tinyint NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_status_sticky` (`status`, `sticky`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_pages` (
  `slug` varchar(64) NOT NULL,
  `title` varchar(255) NOT NULL DEFAULT '',
  `body` mediumtext NULL,
  `updated_at` int(10) NOT NULL DEFAULT 0,
  PRIMARY KEY (`slug`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---------------------------------------------------------------------------
-- Console: administrators, moderation log; schema versions
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `nb_admins` (
  `id` int NOT NULL AUTO_INCREMENT,
  `username` varchar(64) NOT NULL,
  `password` varchar(255) NOT NULL DEFAULT '',
  `email` varchar(191) NOT NULL DEFAULT '',
  `must_change` tinyint NOT NULL DEFAULT 0,
  `status` tinyint NOT NULL DEFAULT 1,
  `created_at` int(10) NOT NULL DEFAULT 0,
  `role` varchar(32) NOT NULL DEFAULT 'super',
  `user_id` int NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_username` (`username`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_mod_logs` (
  `id` bigint NOT NULL AUTO_INCREMENT,
  `admin_id` bigint NOT NULL DEFAULT 0,
  `action` varchar(64) NOT NULL DEFAULT '',
  `target_type` varchar(32) NOT NULL DEFAULT '',
  `target_id` bigint NOT NULL DEFAULT 0,
  `note` varchar(1024) NOT NULL DEFAULT '',
  `created_at` bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_created` (`created_at`),
  KEY `idx_target` (`target_type`, `target_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `nb_schema_migrations` (
  `version` INT(10) UNSIGNED NOT NULL,
  `name` VARCHAR(128) NOT NULL DEFAULT '',
  `applied_at` INT(10) UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`version`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---------------------------------------------------------------------------
-- Factory rows. Texts are the Chinese factory texts; the brand seed that runs after the
-- import turns them into English on the main product.
-- ---------------------------------------------------------------------------

INSERT INTO `nb_categories` (`id`, `slug`, `name`, `sort_order`, `status`, `created_at`, `description`) VALUES
  (1, 'general', '综合', 10, 1, UNIX_TIMESTAMP(), '');

INSERT INTO `nb_boards` (`id`, `category_id`, `slug`, `name`, `description`, `status`, `sort_order`, `created_at`) VALUES
  (1, 1, 'lounge', '大厅', '欢迎来到兴趣信息流社区', 1, 10, UNIX_TIMESTAMP());

INSERT INTO `nb_pages` (`slug`, `title`, `body`, `updated_at`) VALUES
  ('terms', '服务条款', '请遵守社区规则。用户发布的内容版权归作者，站点仅获展示许可。', UNIX_TIMESTAMP()),
  ('privacy', '隐私政策', '我们收集账号、发帖与访问日志用于运营社区。', UNIX_TIMESTAMP()),
  ('conduct', '社区公约', '尊重他人、禁止人身攻击、禁止违法内容。发帖请提供可讨论的依据。', UNIX_TIMESTAMP()),
  ('about', '关于我们', '内容驱动的兴趣信息流社区。', UNIX_TIMESTAMP());

INSERT INTO `nb_groups` (`gid`, `group_name`, `group_desc`, `is_system`, `is_default`, `status`, `sort_order`, `created_at`, `updated_at`) VALUES
  (1, '管理员', '后台管理员，须与 config.json admin.username / admin.gid 一致（默认 gid=1）', 1, 0, 1, 5, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  (5, '新注册用户', '可发帖/评/票/举报/订阅，不可上传图片与屏蔽（防灌水）', 1, 0, 1, 15, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  (2, '普通会员', '注册默认组；完整前台写权限', 1, 1, 1, 20, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  (3, '信任会员', '运营提升的可信用户；权限同普通会员，便于后续加限流/权重', 1, 0, 1, 30, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  (4, '受限用户', '可登录，默认不可发帖/评/票（软禁言）', 1, 0, 1, 40, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  (6, '只读会员', '可登录浏览与订阅板块，不可发帖/评/票/举报/屏蔽/上传', 1, 0, 1, 50, UNIX_TIMESTAMP(), UNIX_TIMESTAMP());

INSERT INTO `nb_group_permissions` (`gid`, `perm_key`, `perm_value`) VALUES
  (1, 'post.create', 1), (1, 'comment.create', 1), (1, 'vote.cast', 1), (1, 'report.create', 1),
  (1, 'subscribe.manage', 1), (1, 'block.manage', 1), (1, 'profile.edit', 1), (1, 'attach.upload', 1),
  (1, 'dist.sync', 1), (1, 'dist.export', 1),
  (2, 'post.create', 1), (2, 'comment.create', 1), (2, 'vote.cast', 1), (2, 'report.create', 1),
  (2, 'subscribe.manage', 1), (2, 'block.manage', 1), (2, 'profile.edit', 1), (2, 'attach.upload', 1),
  (2, 'dist.sync', 1), (2, 'dist.export', 1),
  (3, 'post.create', 1), (3, 'comment.create', 1), (3, 'vote.cast', 1), (3, 'report.create', 1),
  (3, 'subscribe.manage', 1), (3, 'block.manage', 1), (3, 'profile.edit', 1), (3, 'attach.upload', 1),
  (3, 'dist.sync', 1), (3, 'dist.export', 1),
  (4, 'post.create', 0), (4, 'comment.create', 0), (4, 'vote.cast', 0), (4, 'report.create', 0),
  (4, 'subscribe.manage', 0), (4, 'block.manage', 0), (4, 'profile.edit', 1), (4, 'attach.upload', 0),
  (5, 'post.create', 1), (5, 'comment.create', 1), (5, 'vote.cast', 1), (5, 'report.create', 1),
  (5, 'subscribe.manage', 1), (5, 'block.manage', 0), (5, 'profile.edit', 1), (5, 'attach.upload', 0),
  (5, 'dist.sync', 1), (5, 'dist.export', 1),
  (6, 'post.create', 0), (6, 'comment.create', 0), (6, 'vote.cast', 0), (6, 'report.create', 0),
  (6, 'subscribe.manage', 1), (6, 'block.manage', 0), (6, 'profile.edit', 1), (6, 'attach.upload', 0);

INSERT INTO `nb_nav_items` (`nav_key`, `title`, `url`, `target`, `icon`, `sort_order`, `status`, `is_system`, `created_at`, `updated_at`) VALUES
  ('home', '推荐', '/', '_self', '', 10, 1, 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  ('popular', '热门', '/popular', '_self', '', 20, 1, 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  ('latest', '最新', '/latest', '_self', '', 25, 1, 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  ('discover', '发现', '/discover', '_self', '', 30, 1, 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  ('category', '分类', '/category', '_self', '', 40, 1, 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP());

INSERT INTO `nb_ad_slots` (`slot_key`, `name`, `page_hint`, `size_hint`, `status`, `is_system`, `sort_order`, `created_at`, `updated_at`) VALUES
  ('feed_aside_card', '订阅流/热门右栏', '/、/popular 右栏快捷入口下', '280xauto', 1, 1, 10, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  ('feed_list_inline', '订阅流/热门列表中插', '/、/popular 主栏第 N 帖后', '728x90', 1, 1, 20, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  ('board_aside_card', '板块页右栏', '/board 右栏快捷入口下', '280xauto', 1, 1, 30, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  ('board_list_inline', '板块列表中插', '/board 列表第 N 帖后', '728x90', 1, 1, 40, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  ('discover_aside_card', '发现页右栏', '/discover 右栏快捷入口下', '280xauto', 1, 1, 50, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  ('category_aside_card', '分类页右栏', '/category 右栏快捷入口下', '280xauto', 1, 1, 60, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  ('thread_aside_card', '帖详情右栏', '/topic 两栏右栏顶部', '300x250', 1, 1, 70, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()),
  ('thread_after_body', '帖详情正文后', '正文与评论之间', '728x90', 1, 1, 80, UNIX_TIMESTAMP(), UNIX_TIMESTAMP());

-- Default settings. The two one-off markers are written as done: a fresh site already has
-- the values those migrations would produce.
INSERT INTO `nb_settings` (`k`, `v`) VALUES
  ('sticky_max', '0'),
  ('sticky_global_max', '0'),
  ('sticky_default_hours', '168'),
  ('sticky_cap_unlimited_v1', '1'),
  ('admin_idle_minutes', '30'),
  ('featured_max', '0'),
  ('register_open', '0'),
  ('captcha_content', '0'),
  ('ui_theme', 'ink_teal'),
  ('ui_color_ink', ''),
  ('ui_color_accent', ''),
  ('ui_color_bg', ''),
  ('page_desc_home', ''),
  ('page_desc_popular', '全站公开热门，不受个人订阅影响。'),
  ('page_desc_latest', '全站公开帖按发布时间从新到旧排列。'),
  ('page_desc_discover', '按站点分类浏览，订阅后推荐流会合成你的信息流。'),
  ('page_desc_category', '按分类浏览板块与话题；也可从「发现」查看全部板块。'),
  ('keywords', '社区,兴趣,帖子,讨论'),
  ('description', '内容驱动的兴趣信息流社区'),
  ('hot_refresh_interval_sec', '60'),
  ('thread_aside_hot_limit', '6'),
  ('compliance_enabled', '0'),
  ('attach_enabled', '1'),
  ('attach_driver', 'local'),
  ('attach_image_exts', 'jpg,jpeg,png,gif,webp'),
  ('attach_file_exts', 'pdf,txt,md,zip,doc,docx,xls,xlsx,ppt,pptx,csv'),
  ('attach_media_exts', 'mp3,m4a,ogg,wav,webm,mp4,mov'),
  ('local_attach_max_bytes', '8388608'),
  ('local_media_max_bytes', '33554432'),
  ('graflo_api_base', ''),
  ('graflo_api_key', ''),
  ('graflo_folder_id', '0'),
  ('graflo_max_file_bytes', '33554432'),
  ('quarnel_api_base', 'https://api.quarnel.com'),
  ('quarnel_api_token', ''),
  ('quarnel_bucket', ''),
  ('quarnel_verified', '0'),
  ('quarnel_max_file_bytes', '33554432'),
  ('r2_account_id', ''),
  ('r2_access_key_id', ''),
  ('r2_secret_access_key', ''),
  ('r2_bucket', ''),
  ('r2_endpoint', ''),
  ('r2_public_url', ''),
  ('r2_sign_image', '1'),
  ('r2_sign_media', '1'),
  ('r2_sign_file', '1'),
  ('r2_region', 'auto'),
  ('r2_max_file_bytes', '33554432'),
  ('attach_orphan_grace_hours', '48'),
  ('attach_max_per_post', '0'),
  ('attach_max_per_comment', '5'),
  ('attach_rate_user_per_hour', '120'),
  ('attach_rate_ip_per_hour', '240'),
  ('attach_rate_defaults_v2', '1'),
  ('dist_enabled', '1'),
  ('dist_platforms_on', 'juejin,cnblogs,csdn,51cto,segmentfault,oschina'),
  ('dist_high_risk_ack', '0'),
  ('dist_intl_notice_ack', '0'),
  ('dist_default_mode', 'draft'),
  ('dist_month_quota', '100'),
  ('dist_min_interval_sec', '30'),
  ('dist_image_max_bytes', '10485760'),
  ('dist_allow_publish', '1'),
  ('dist_export_enabled', '1'),
  ('dist_retention_days', '180'),
  ('dist_append_origin', '0'),
  ('dist_origin_template', '本文首发于 {site_name}：{post_url}'),
  ('dist_token_ttl_sec', '900'),
  ('ads_enabled', '1'),
  ('ads_list_inline_after', '5'),
  ('ads_hide_for_logged_in', '0'),
  ('ads_admin_placeholders', '0');
