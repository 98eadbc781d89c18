#pragma once
// The public site's part of the common page data (see baseData in core/render/render.h).
namespace nb {

// Makes baseData add the site's keys to every page; called once at start-up, before serving.
void installSitePageData();

}  // namespace nb
