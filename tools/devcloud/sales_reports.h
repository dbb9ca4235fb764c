#pragma once
// The daily sales report part of the devcloud: POST /pos/sales/report keeps each accepted report
// and answers 200 {"success":true}. Configured by the fixture's optional "salesReports" member:
//
//   "salesReports": {"acceptTokens": ["..."]}   (a bearer token not listed is answered 401)
//
// Control routes: GET /__sales/reports (accepted bodies, oldest first, each with the request's
// Authorization and x-api-key headers), PUT /__sales/faults {"statuses": [401, 500, ...],
// "delayMs": n}: the listed statuses answer the next reports one by one, in order, before any
// check; a status outside 200..299 is answered as it stands (the report is not kept), one inside
// lets the report through as usual. delayMs holds every answer. An empty object clears them.
#include <httplib.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace devcloud {

class SalesReports {
  public:
    void Configure(const nlohmann::json& fixture);
    // True when the request is a sales report and has been answered.
    bool Handle(const httplib::Request& req, httplib::Response& res);
    void RegisterControlRoutes(httplib::Server& svr);

  private:
    std::mutex mu_;
    bool checkTokens_ = false;
    std::set<std::string> acceptTokens_;
    std::deque<int> scripted_;
    int delayMs_ = 0;
    nlohmann::json accepted_ = nlohmann::json::array();
};

}  // namespace devcloud
