#pragma once
// The verdict that ends the results of the TCP, ICMP and websocket kinds: the
// reasons of the rules with the run's error text last; with logic "or" the
// run passes when some check passed and there is no error text, with any
// other logic when there is no reason. A pass sets status "OK" and success 1;
// a failure sets "fail_reason" (the reasons joined by ";") in the fields and
// as the message's first member. `members` then writes the kind's own members
// of the message, given the failure reason (null on a pass). The message JSON
// goes to the "message" field through Task::MessageText.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "dialtest/task.h"

namespace qv::dialtest {

void Conclude(
    const Task& task, Result& r, std::vector<std::string> reasons, bool passed,
    const std::string& req_error, std::string_view logic,
    const std::function<void(base::JsonWriter&, const std::string* fail_reason)>& members);

}  // namespace qv::dialtest
