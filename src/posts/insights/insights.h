#pragma once
// Author insights: how a member's posts compare with what rises in the community (the member
// centre's insights page and overview line), and the quality check of an unsent post that the
// editor offers. All three follow the setting insights_enabled (on unless exactly "0").
#include <cstdint>
#include <string>

#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

bool insightsEnabled();

// x * 100 + 0.5, truncated toward zero, divided by 100 (how the insights show averages).
double roundInsight2(double x);

// The author insights table: post_count, has_posts, avg_quality, avg_score, total_comments,
// compare_line, elite_q_p50, elite_q_p80, window_n, elite_selective, elite_hits and posts (each
// with up to three translated tips). Without `with_posts` the window count, the elite and the
// post rows are left out (their defaults stay), for callers that show only the summary.
Value buildAuthorInsights(App& app, int64_t user_id, const std::string& lang,
                          bool with_posts = true);

// The member centre's /user/insights: fills UNav, PageTitle and Insights into `data` and gives
// the template to render, or "" when insights are switched off (the caller sends the member to
// /user/).
std::string pageUserInsights(App& app, const http::Request& req, const Session& user,
                             Value& data);

// The overview's summary: InsightsEnabled and, when on, InsightSummary, InsightAvgQ and
// InsightPostCount.
void attachOverviewInsights(App& app, Value& data, int64_t user_id, const std::string& lang);

// /api/v1/post/quality-check: title, body and post_type of an unsent post; answers its quality,
// four checks and the translated tips.
void apiPostQualityCheck(App& app, http::Request& req, http::Response& res);

}  // namespace nb
