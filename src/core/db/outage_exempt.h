#pragma once
// Work a request may lose without failing (a view count, a search cut short by its time
// limit): while a scope is alive, a statement of the running thread that fails does not mark
// the request as a database outage (DatabaseOutageScope). The failure is still counted and
// logged.
namespace nb {

class OutageExemptScope {
 public:
  OutageExemptScope();
  ~OutageExemptScope();
  OutageExemptScope(const OutageExemptScope&) = delete;
  OutageExemptScope& operator=(const OutageExemptScope&) = delete;

 private:
  bool outer_;
};

}  // namespace nb
