// The seven kinds of refused request: one row each, read by the server's
// message templates (_error_msgs), its message formatter (_error_msg) and its
// invalid-request policy (_handle_invalid_request).
#pragma once

#include <array>

namespace corvane {

inline constexpr const char* kInvalidStop = "invalid_stop_request";
inline constexpr const char* kInvalidStart = "invalid_start_request";
inline constexpr const char* kDuplicateId = "duplicate_id";
inline constexpr const char* kNoInitinfo = "no_initinfo";
inline constexpr const char* kNoRunInfo = "no_runinfo";
inline constexpr const char* kDuplicateInfrahandler = "duplicate_infrahandler";
inline constexpr const char* kInvalidOperation = "invalid_operation";

// One value of a message, in placeholder order.
struct RefusalValue {
    enum How {
        Given,   // the named value as passed
        ClassOf, // as passed to _error_msg; the policy passes a class by its name
        Current, // the client's current context, looked up afresh
    };
    const char* key; // the named value (nullptr for Current)
    How how;
};

struct Refusal {
    const char* kind;
    const char* text; // template, one %s per value
    std::array<RefusalValue, 3> values;
    int count;          // values used
    bool terminates;    // strict mode stops the client before the fault
    bool lenient_stops; // lenient mode hands the stop to _handle_unexpected_stop
};

inline constexpr RefusalValue kCurrentValue{nullptr, RefusalValue::Current};

// In the order of _error_msgs.
inline constexpr std::array<Refusal, 7> kRefusals{{
    {kInvalidStop,
     "INVALID_STOP_REQUEST. Received stop request for %s in a %s context.",
     {{{"received_ctx", RefusalValue::Given}, {"cur_ctx", RefusalValue::Given}}},
     2,
     true,
     true},
    {kInvalidStart,
     "INVALID_START_REQUEST. Cannot start %s context inside %s.",
     {{{"received_ctx", RefusalValue::Given}, {"cur_ctx", RefusalValue::Given}}},
     2,
     true,
     false},
    {kDuplicateId,
     "DUPLICATE_ID. A %s with ID %s already exists in %s. Attributes of the existing one will be updated.",
     {{{"received_ctx", RefusalValue::ClassOf}, {"id", RefusalValue::Given}, kCurrentValue}},
     3,
     false,
     false},
    {kNoInitinfo,
     "NO_INITINFO. The current context %s does not have initinfo section.",
     {{kCurrentValue}},
     1,
     false,
     false},
    {kNoRunInfo,
     "NO_RUNINFO. The current context %s does not have runinfo section.",
     {{kCurrentValue}},
     1,
     false,
     false},
    {kDuplicateInfrahandler,
     "DUPLICATE_INFRAHANDLER. A(n) %s InfraHandlerSection named '%s' already exists in %s. ",
     {{{"tag", RefusalValue::Given}, {"name", RefusalValue::Given}, kCurrentValue}},
     3,
     false,
     false},
    {kInvalidOperation,
     "INVALID_OPERATION. Cannot '%s' in %s.",
     {{{"operation", RefusalValue::Given}, {"cur_ctx", RefusalValue::Given}}},
     2,
     false,
     false},
}};

// Whether a refusal's message reads the client's current context itself.
constexpr bool reads_current(const Refusal& r) {
    for (int i = 0; i < r.count; ++i)
        if (r.values[i].how == RefusalValue::Current)
            return true;
    return false;
}

} // namespace corvane
