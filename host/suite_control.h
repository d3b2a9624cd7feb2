// What a host's suites are told to do and what they did: suites left out of
// fetchSuite, suite functions made to fail, per-function call counts and the
// image fetch/release counters. Every object a host creates points at its
// host's control, so these apply per host.
#pragma once

#include "openfx/ofx_api.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ofxhost {

// Every member of the three version-1 suites, by its name in the suite struct.
#define OFXHOST_SUITE_FUNCTIONS(X)                                                                               \
    X(propSetPointer) X(propSetString) X(propSetDouble) X(propSetInt) X(propSetPointerN) X(propSetStringN)       \
    X(propSetDoubleN) X(propSetIntN) X(propGetPointer) X(propGetString) X(propGetDouble) X(propGetInt)           \
    X(propGetPointerN) X(propGetStringN) X(propGetDoubleN) X(propGetIntN) X(propReset) X(propGetDimension)       \
    X(paramDefine) X(paramGetHandle) X(paramSetGetPropertySet) X(paramGetPropertySet) X(paramGetValue)          \
    X(paramGetValueAtTime) X(paramGetDerivative) X(paramGetIntegral) X(paramSetValue) X(paramSetValueAtTime)    \
    X(paramGetNumKeys) X(paramGetKeyTime) X(paramGetKeyIndex) X(paramDeleteKey) X(paramDeleteAllKeys)           \
    X(paramCopy) X(paramEditBegin) X(paramEditEnd) X(getPropertySet) X(getParamSet) X(clipDefine)               \
    X(clipGetHandle) X(clipGetPropertySet) X(clipGetImage) X(clipReleaseImage) X(clipGetRegionOfDefinition)     \
    X(abort) X(imageMemoryAlloc) X(imageMemoryFree) X(imageMemoryLock) X(imageMemoryUnlock)

enum class SuiteFunction : int {
#define OFXHOST_SUITE_ENUMERATOR(name) name,
    OFXHOST_SUITE_FUNCTIONS(OFXHOST_SUITE_ENUMERATOR)
#undef OFXHOST_SUITE_ENUMERATOR
};

inline constexpr std::size_t kSuiteFunctionCount = 0
#define OFXHOST_SUITE_COUNT(name) +1
    OFXHOST_SUITE_FUNCTIONS(OFXHOST_SUITE_COUNT)
#undef OFXHOST_SUITE_COUNT
    ;

// The member name of a suite function, e.g. "clipGetImage".
const char* suiteFunctionName(SuiteFunction fn) noexcept;
// The function of a member name; nullopt for a name no suite has.
std::optional<SuiteFunction> suiteFunctionByName(std::string_view name) noexcept;

// How an injected failure behaves. The first `after` calls still run; the
// next `times` calls (all later ones when negative) answer `status` without
// doing anything. "abort" answers 1 (abort requested) while its rule fires.
// What a firing rule does instead of answering its status: throw into the
// plug-in, as a host written in C++ might, to test the plug-in's guard.
enum class FailThrow { None, BadAlloc, RuntimeError };

struct FailRule {
    OfxStatus status = kOfxStatFailed;
    int after = 0;
    int times = -1;
    FailThrow raise = FailThrow::None;
};

class SuiteControl {
public:
    SuiteControl() = default;
    SuiteControl(const SuiteControl&) = delete;
    SuiteControl& operator=(const SuiteControl&) = delete;

    // Counts one call of fn; answers the rule that fires, if any.
    std::optional<FailRule> enter(SuiteFunction fn) noexcept;

    void fail(SuiteFunction fn, FailRule rule);
    void clearFailures();
    std::uint64_t calls(SuiteFunction fn) const noexcept;
    void resetCalls() noexcept;

    void omitSuite(std::string name);
    void restoreSuite(std::string_view name);
    bool suiteOmitted(std::string_view name) const;

    void countImageFetched() noexcept { fetched_.fetch_add(1, std::memory_order_relaxed); }
    void countImageReleased() noexcept { released_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t imagesFetched() const noexcept { return fetched_.load(std::memory_order_relaxed); }
    std::uint64_t imagesReleased() const noexcept { return released_.load(std::memory_order_relaxed); }

private:
    struct RuleState {
        FailRule rule;
        long long seen = 0;
    };

    std::array<std::atomic<std::uint64_t>, kSuiteFunctionCount> calls_{};
    // Lets the common case (no rules) skip the lock.
    std::atomic<bool> armed_{false};
    mutable std::mutex mu_;
    std::map<SuiteFunction, RuleState> rules_;
    std::set<std::string, std::less<>> omitted_;
    std::atomic<std::uint64_t> fetched_{0};
    std::atomic<std::uint64_t> released_{0};
};

}  // namespace ofxhost
