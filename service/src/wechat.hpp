// WeChat sign-in stand-in: an authorisation page of our own and one-time codes.
#pragma once

#include "http.hpp"

namespace qs {

void register_wechat_routes(Router& r, HttpServer& svr, App& app);

}  // namespace qs
