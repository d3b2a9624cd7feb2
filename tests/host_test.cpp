// Tests of the stand-alone host itself: the suites as a plug-in reaches them
// through fetchSuite, image layouts, fault injection, the driving of an
// in-process plug-in record, and bundle loading errors. No real plug-in
// binary is needed.
#include "host/ofx_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ofxhost;

// Tables as the host hands them out, borrowed and not owned. A suite the host refuses stays null
// here, so a caller checks the member before using it; fakeLoad turns such a null into a failed
// load.
struct Suites {
    const OfxPropertySuiteV1* prop = nullptr;
    const OfxParameterSuiteV1* param = nullptr;
    const OfxImageEffectSuiteV1* effect = nullptr;
};

// Goes through the function pointer in the C record, passing the record's own property set back as
// the first argument, just as a plug-in does. Calling Host::fetchSuite directly would skip the
// check of that handle. The casts are needed because the C interface returns an untyped pointer.
Suites fetchSuites(OfxHost* host)
{
    Suites s;
    s.prop = static_cast<const OfxPropertySuiteV1*>(host->fetchSuite(host->host, kOfxPropertySuite, 1));
    s.param = static_cast<const OfxParameterSuiteV1*>(host->fetchSuite(host->host, kOfxParameterSuite, 1));
    s.effect = static_cast<const OfxImageEffectSuiteV1*>(host->fetchSuite(host->host, kOfxImageEffectSuite, 1));
    return s;
}

// A suite table is a row of function pointers; every one must be set.
template <class Suite>
bool allMembersSet(const Suite& suite)
{
    // The table is treated as n slots of one function pointer each. With 8-byte pointers the 18
    // members of the property suite give 144 bytes and n = 18. The assertion stops the build if a
    // suite's size is not a whole number of such slots.
    constexpr std::size_t n = sizeof(Suite) / sizeof(void (*)());
    static_assert(n * sizeof(void (*)()) == sizeof(Suite));
    for (std::size_t i = 0; i < n; ++i) {
        std::uintptr_t member;
        // The slots have different function types, so the bits are copied into an integer instead
        // of being read through one common pointer type. The stride is sizeof member, which has to
        // equal the size of a function pointer for the loop to hit each slot.
        std::memcpy(&member, reinterpret_cast<const char*>(&suite) + i * sizeof member, sizeof member);
        if (member == 0) return false;
    }
    return true;
}

// ---- The host record and fetchSuite -------------------------------------------

TEST(HostRecord, NamesItselfAndItsApiVersion)
{
    Host host(HostOptions{.name = "test.Host", .label = "Test Host"});
    OfxHost* record = host.ofxHost();
    const Suites s = fetchSuites(record);
    ASSERT_NE(s.prop, nullptr);

    // propGetString hands out a pointer to text the host keeps, so nothing is freed here and one
    // variable serves both reads.
    char* text = nullptr;
    ASSERT_EQ(s.prop->propGetString(record->host, kOfxPropName, 0, &text), kOfxStatOK);
    EXPECT_STREQ(text, "test.Host");
    ASSERT_EQ(s.prop->propGetString(record->host, kOfxPropLabel, 0, &text), kOfxStatOK);
    EXPECT_STREQ(text, "Test Host");
    int dimension = 0;
    ASSERT_EQ(s.prop->propGetDimension(record->host, kOfxPropAPIVersion, &dimension), kOfxStatOK);
    EXPECT_EQ(dimension, 2);
    // Two ints, major before minor. The dimension is checked first because a propGetIntN with a
    // count beyond the dimension would be refused rather than filled in part.
    int version[2] = {};
    ASSERT_EQ(s.prop->propGetIntN(record->host, kOfxPropAPIVersion, 2, version), kOfxStatOK);
    EXPECT_EQ(version[0], 1);
    EXPECT_EQ(version[1], 4);
}

TEST(HostRecord, FetchSuiteAnswersOnlyTheThreeVersionOneSuites)
{
    struct Case {
        const char* name;
        int version;
        bool found;
    };
    // The name must match exactly, including case, and the version must be 1: version 2 and
    // version 0 of a known suite are refused just like an unknown name. Null and empty names have
    // to give null and not crash.
    const Case cases[] = {
        {kOfxPropertySuite, 1, true},       {kOfxParameterSuite, 1, true},  {kOfxImageEffectSuite, 1, true},
        {kOfxPropertySuite, 2, false},      {kOfxImageEffectSuite, 0, false}, {"OfxMultiThreadSuite", 1, false},
        {"OfxMemorySuite", 1, false},       {"", 1, false},                 {nullptr, 1, false},
        {"ofxpropertysuite", 1, false},
    };
    Host host;
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, so the null name gets a printable
        // substitute for the trace.
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " v" + std::to_string(c.version));
        EXPECT_EQ(host.fetchSuite(c.name, c.version) != nullptr, c.found);
    }
    const Suites s = fetchSuites(host.ofxHost());
    // Being non-null is not enough for a table: a plug-in calls its members without testing them,
    // so one slot left unset would crash far from here.
    EXPECT_TRUE(allMembersSet(*s.prop));
    EXPECT_TRUE(allMembersSet(*s.param));
    EXPECT_TRUE(allMembersSet(*s.effect));
}

TEST(HostRecord, FetchSuiteRefusesAHandleThatIsNotAHostsPropertySet)
{
    Host host;
    // A sound property set, but made without a host's control. The fetch therefore has to find out
    // whether the handle belongs to a host, not merely whether it is a property set.
    PropertySet loose;
    EXPECT_EQ(host.ofxHost()->fetchSuite(nullptr, kOfxPropertySuite, 1), nullptr);
    EXPECT_EQ(host.ofxHost()->fetchSuite(loose.handle(), kOfxPropertySuite, 1), nullptr);
}

TEST(HostRecord, LeftOutSuitesAreNullUntilRestored)
{
    Host host(HostOptions{.omittedSuites = {kOfxParameterSuite}});
    EXPECT_EQ(host.fetchSuite(kOfxParameterSuite, 1), nullptr);
    EXPECT_NE(host.fetchSuite(kOfxPropertySuite, 1), nullptr);

    // A suite can be left out at construction or later through omitSuite, and restoreSuite undoes
    // either. The property suite is checked in between to show that leaving one out does not touch
    // the others.
    host.omitSuite(kOfxImageEffectSuite);
    EXPECT_EQ(host.fetchSuite(kOfxImageEffectSuite, 1), nullptr);
    host.restoreSuite(kOfxParameterSuite);
    host.restoreSuite(kOfxImageEffectSuite);
    EXPECT_NE(host.fetchSuite(kOfxParameterSuite, 1), nullptr);
    EXPECT_NE(host.fetchSuite(kOfxImageEffectSuite, 1), nullptr);
}

// ---- Property suite ---------------------------------------------------------------

int gAnchor = 0;

// A property set as a host hands it out: ints, doubles, strings, a pointer.
std::unique_ptr<PropertySet> sampleProps(SuiteControl* control)
{
    // The control ties the set to a host, whose failure rules and call counts then apply to it;
    // null makes a loose set. Many expectations rest on these sizes: "i" has dimension 3, "d" and
    // "s" have 2, "p" has 1. Because the values are set from the host side, they are also what
    // propReset goes back to.
    auto p = std::make_unique<PropertySet>(control);
    p->setInts("i", {1, 2, 3});
    p->setDoubles("d", {0.5, 1.5});
    p->setStrings("s", {"a", "b"});
    p->setPointer("p", &gAnchor);
    return p;
}

using PropCall = std::function<OfxStatus(const OfxPropertySuiteV1&, OfxPropertySetHandle)>;

TEST(PropertySuite, StatusesFollowTheStandard)
{
    struct Case {
        const char* what;
        PropCall call;
        OfxStatus expected;
    };
    // The index rule with "i" at dimension 3: index 0 replaces, index 3 appends, index 4 would
    // leave a gap and is refused. A set of an unknown name creates the property, but only at index
    // 0, while a get, a reset or a dimension query of it answers kOfxStatErrUnknown. A wrong type
    // answers kOfxStatErrValue, with no conversion between int and double in either direction.
    const Case cases[] = {
        {"set at the dimension appends", [](auto& s, auto h) { return s.propSetInt(h, "i", 3, 4); }, kOfxStatOK},
        {"set below the dimension replaces", [](auto& s, auto h) { return s.propSetInt(h, "i", 0, 9); }, kOfxStatOK},
        {"set past the dimension", [](auto& s, auto h) { return s.propSetInt(h, "i", 4, 1); }, kOfxStatErrBadIndex},
        {"set at a negative index", [](auto& s, auto h) { return s.propSetInt(h, "i", -1, 1); }, kOfxStatErrBadIndex},
        {"set of a new name creates it", [](auto& s, auto h) { return s.propSetString(h, "new", 0, "x"); },
         kOfxStatOK},
        {"set of a new name past index 0", [](auto& s, auto h) { return s.propSetString(h, "new", 1, "x"); },
         kOfxStatErrBadIndex},
        {"set of another type", [](auto& s, auto h) { return s.propSetDouble(h, "i", 0, 1.0); }, kOfxStatErrValue},
        {"set of an int on a double", [](auto& s, auto h) { return s.propSetInt(h, "d", 0, 1); }, kOfxStatErrValue},
        {"set of a null string", [](auto& s, auto h) { return s.propSetString(h, "s", 0, nullptr); },
         kOfxStatErrValue},
        {"set with a null name", [](auto& s, auto h) { return s.propSetInt(h, nullptr, 0, 1); }, kOfxStatErrUnknown},
        {"setN of another type",
         [](auto& s, auto h) {
             const double v = 1.0;
             return s.propSetDoubleN(h, "s", 1, &v);
         },
         kOfxStatErrValue},
        {"setN with a negative count", [](auto& s, auto h) { return s.propSetIntN(h, "i", -1, nullptr); },
         kOfxStatErrBadIndex},
        {"get of a missing name",
         [](auto& s, auto h) {
             // Left unset on purpose of the case: a refused get is judged by its status alone and
             // the variable is not read afterwards.
             int v;
             return s.propGetInt(h, "missing", 0, &v);
         },
         kOfxStatErrUnknown},
        {"get of another type",
         [](auto& s, auto h) {
             char* v;
             return s.propGetString(h, "i", 0, &v);
         },
         kOfxStatErrValue},
        {"get of a double as int",
         [](auto& s, auto h) {
             int v;
             return s.propGetInt(h, "d", 0, &v);
         },
         kOfxStatErrValue},
        {"get at the dimension",
         [](auto& s, auto h) {
             int v;
             return s.propGetInt(h, "i", 3, &v);
         },
         kOfxStatErrBadIndex},
        {"get at a negative index",
         [](auto& s, auto h) {
             double v;
             return s.propGetDouble(h, "d", -1, &v);
         },
         kOfxStatErrBadIndex},
        {"get into null", [](auto& s, auto h) { return s.propGetInt(h, "i", 0, nullptr); }, kOfxStatErrValue},
        {"getN of the whole dimension",
         [](auto& s, auto h) {
             int v[3];
             return s.propGetIntN(h, "i", 3, v);
         },
         kOfxStatOK},
        {"getN past the dimension",
         [](auto& s, auto h) {
             // One more than the three values held. The whole call is refused with a bad index
             // instead of filling the first three and reporting success.
             int v[4];
             return s.propGetIntN(h, "i", 4, v);
         },
         kOfxStatErrBadIndex},
        {"getN of another type",
         [](auto& s, auto h) {
             void* v[1];
             return s.propGetPointerN(h, "s", 1, v);
         },
         kOfxStatErrValue},
        {"dimension of a missing name",
         [](auto& s, auto h) {
             int n;
             return s.propGetDimension(h, "missing", &n);
         },
         kOfxStatErrUnknown},
        {"reset of a missing name", [](auto& s, auto h) { return s.propReset(h, "missing"); }, kOfxStatErrUnknown},
    };
    Host host;
    const Suites s = fetchSuites(host.ofxHost());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh set for each case, since many of them change it. Two cases use the name "new":
        // the one expecting a bad index at 1 would succeed if the property created by the earlier
        // case were still there.
        auto props = sampleProps(&host.control());
        EXPECT_EQ(c.call(*s.prop, props->handle()), c.expected);
    }
}

TEST(PropertySuite, EveryFunctionRefusesNullAndForeignHandles)
{
    Host host;
    const Suites s = fetchSuites(host.ofxHost());
    const OfxPropertySuiteV1& p = *s.prop;
    int i = 0;
    double d = 0;
    char* str = nullptr;
    void* ptr = nullptr;
    const char* cstr = "x";
    // One call per member, in the order of the suite's table, so the number in the trace points at
    // the member. All arguments but the handle are valid, which leaves the handle as the only
    // reason for a refusal.
    const std::vector<std::function<OfxStatus(OfxPropertySetHandle)>> calls = {
        [&](auto h) { return p.propSetPointer(h, "x", 0, nullptr); },
        [&](auto h) { return p.propSetString(h, "x", 0, "v"); },
        [&](auto h) { return p.propSetDouble(h, "x", 0, 1.0); },
        [&](auto h) { return p.propSetInt(h, "x", 0, 1); },
        [&](auto h) { return p.propSetPointerN(h, "x", 1, &ptr); },
        [&](auto h) { return p.propSetStringN(h, "x", 1, &cstr); },
        [&](auto h) { return p.propSetDoubleN(h, "x", 1, &d); },
        [&](auto h) { return p.propSetIntN(h, "x", 1, &i); },
        [&](auto h) { return p.propGetPointer(h, "x", 0, &ptr); },
        [&](auto h) { return p.propGetString(h, "x", 0, &str); },
        [&](auto h) { return p.propGetDouble(h, "x", 0, &d); },
        [&](auto h) { return p.propGetInt(h, "x", 0, &i); },
        [&](auto h) { return p.propGetPointerN(h, "x", 1, &ptr); },
        [&](auto h) { return p.propGetStringN(h, "x", 1, &str); },
        [&](auto h) { return p.propGetDoubleN(h, "x", 1, &d); },
        [&](auto h) { return p.propGetIntN(h, "x", 1, &i); },
        [&](auto h) { return p.propReset(h, "x"); },
        [&](auto h) { return p.propGetDimension(h, "x", &i); },
    };
    // Compares the list with the number of slots in the table, so a member added to the suite
    // without a call here fails the test instead of going unchecked.
    ASSERT_EQ(calls.size(), sizeof(OfxPropertySuiteV1) / sizeof(void (*)()));
    ParamSet params(&host.control());
    // A live handle of another kind, cast to the wrong type. Refusing null is easy; here the suite
    // has to recognise that the object behind a non-null pointer is no property set, and do so in
    // each function.
    const auto foreign = reinterpret_cast<OfxPropertySetHandle>(params.handle());
    for (std::size_t n = 0; n < calls.size(); ++n) {
        SCOPED_TRACE("member " + std::to_string(n));
        EXPECT_EQ(calls[n](nullptr), kOfxStatErrBadHandle);
        EXPECT_EQ(calls[n](foreign), kOfxStatErrBadHandle);
    }
}

TEST(PropertySuite, TypedValuesRoundTripBetweenPluginAndHost)
{
    Host host;
    const Suites s = fetchSuites(host.ofxHost());
    PropertySet props(&host.control());
    const OfxPropertySetHandle h = props.handle();
    const OfxPropertySuiteV1& p = *s.prop;

    // Zero, a negative int and a double of large magnitude are included because they must come
    // back bit for bit; the comparisons below use equality, not a tolerance.
    const int ints[4] = {0, -7, 64, 32};
    const double doubles[2] = {0.25, -1e300};
    const char* strings[2] = {"first", "second"};
    // Two separate variables used for their addresses only, so that the order of the pointers in
    // the array can be told apart.
    int a = 0, b = 0;
    void* pointers[2] = {&a, &b};
    ASSERT_EQ(p.propSetIntN(h, "ints", 4, ints), kOfxStatOK);
    ASSERT_EQ(p.propSetDoubleN(h, "doubles", 2, doubles), kOfxStatOK);
    ASSERT_EQ(p.propSetStringN(h, "strings", 2, strings), kOfxStatOK);
    ASSERT_EQ(p.propSetPointerN(h, "pointers", 2, pointers), kOfxStatOK);
    ASSERT_EQ(p.propSetInt(h, "int", 0, 5), kOfxStatOK);
    ASSERT_EQ(p.propSetDouble(h, "double", 0, 2.5), kOfxStatOK);
    ASSERT_EQ(p.propSetString(h, "string", 0, "text"), kOfxStatOK);
    ASSERT_EQ(p.propSetPointer(h, "pointer", 0, &a), kOfxStatOK);

    // Values written through the C functions are read with the host's own getters, then once more
    // through the C functions below. That way an error made the same way in both suite directions
    // would still show.
    EXPECT_EQ(props.getInts("ints"), (PropertySet::IntValues{0, -7, 64, 32}));
    EXPECT_EQ(props.getDoubles("doubles"), (PropertySet::DoubleValues{0.25, -1e300}));
    EXPECT_EQ(props.getStrings("strings"), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(props.getPointer("pointers", 1), &b);
    EXPECT_EQ(props.type("int"), PropType::Int);
    EXPECT_EQ(props.type("double"), PropType::Double);
    EXPECT_EQ(props.type("string"), PropType::String);
    EXPECT_EQ(props.type("pointer"), PropType::Pointer);

    int gotInts[4] = {};
    double gotDouble = 0;
    char* gotStrings[2] = {};
    void* gotPointer = nullptr;
    EXPECT_EQ(p.propGetIntN(h, "ints", 4, gotInts), kOfxStatOK);
    EXPECT_EQ(gotInts[3], 32);
    EXPECT_EQ(p.propGetDouble(h, "double", 0, &gotDouble), kOfxStatOK);
    EXPECT_EQ(gotDouble, 2.5);
    EXPECT_EQ(p.propGetStringN(h, "strings", 2, gotStrings), kOfxStatOK);
    EXPECT_STREQ(gotStrings[1], "second");
    EXPECT_EQ(p.propGetPointer(h, "pointer", 0, &gotPointer), kOfxStatOK);
    EXPECT_EQ(gotPointer, &a);
    int dimension = 0;
    EXPECT_EQ(p.propGetDimension(h, "strings", &dimension), kOfxStatOK);
    EXPECT_EQ(dimension, 2);
}

TEST(PropertySuite, DescribingTwiceSetsTheSameValuesInsteadOfAppending)
{
    Host host;
    const Suites s = fetchSuites(host.ofxHost());
    PropertySet props(&host.control());
    // A host may send describe more than once. In the second pass index 0 and index 1 both lie
    // below the dimension of 2, so they replace; appending instead would leave four contexts and a
    // range of four numbers.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(s.prop->propSetString(props.handle(), kOfxImageEffectPropSupportedContexts, 0,
                                        kOfxImageEffectContextFilter),
                  kOfxStatOK);
        EXPECT_EQ(s.prop->propSetString(props.handle(), kOfxImageEffectPropSupportedContexts, 1,
                                        kOfxImageEffectContextGeneral),
                  kOfxStatOK);
        const double range[2] = {0.0, 1.0};
        EXPECT_EQ(s.prop->propSetDoubleN(props.handle(), "range", 2, range), kOfxStatOK);
    }
    EXPECT_EQ(props.getStrings(kOfxImageEffectPropSupportedContexts),
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(props.dimension("range"), 2);
}

TEST(PropertySuite, SetNReplacesLeadingValuesAndGrowsWhenLonger)
{
    Host host;
    const Suites s = fetchSuites(host.ofxHost());
    auto props = sampleProps(&host.control());
    // Setting two values on {1, 2, 3} gives {7, 8, 3}: a shorter setN does not cut the property
    // down. To shorten a property, a caller has to use something other than setN.
    const int two[2] = {7, 8};
    ASSERT_EQ(s.prop->propSetIntN(props->handle(), "i", 2, two), kOfxStatOK);
    EXPECT_EQ(props->getInts("i"), (PropertySet::IntValues{7, 8, 3}));
    // Five values on a dimension of 3 replace the first three and append two, so the dimension
    // becomes 5.
    const int five[5] = {1, 1, 1, 1, 1};
    ASSERT_EQ(s.prop->propSetIntN(props->handle(), "i", 5, five), kOfxStatOK);
    EXPECT_EQ(props->dimension("i"), 5);
}

TEST(PropertySuite, StringsHandedOutSurviveAppendsAndEqualSets)
{
    Host host;
    const Suites s = fetchSuites(host.ofxHost());
    auto props = sampleProps(&host.control());
    const OfxPropertySetHandle h = props->handle();
    // The plug-in may keep this pointer, so the host must neither move nor rewrite the text while
    // the value stays the same. The steps below try three ways in which ordinary storage would
    // break that.
    char* first = nullptr;
    ASSERT_EQ(s.prop->propGetString(h, "s", 0, &first), kOfxStatOK);
    // 298 appends bring the property to 300 values. A plain contiguous array of strings would have
    // been reallocated several times, moving the short string "a" and leaving the first pointer
    // dangling.
    for (int i = 2; i < 300; ++i) {
        ASSERT_EQ(s.prop->propSetString(h, "s", i, "a value long enough to live outside the string itself"),
                  kOfxStatOK);
    }
    // Sets the value the entry already holds. The host has to leave the stored text alone here,
    // because describing twice does exactly this to strings a plug-in may still hold.
    ASSERT_EQ(s.prop->propSetString(h, "s", 0, "a"), kOfxStatOK);
    // New properties make the set itself grow, which must not move the values of the existing ones
    // either.
    for (int i = 0; i < 50; ++i) props->setInt("other" + std::to_string(i), i);
    EXPECT_STREQ(first, "a");
    char* again = nullptr;
    ASSERT_EQ(s.prop->propGetString(h, "s", 0, &again), kOfxStatOK);
    // Compares the addresses, not the text: equal text in a new buffer would not prove that the
    // first pointer is still the stored one.
    EXPECT_EQ(again, first);
}

TEST(PropertySuite, ResetRestoresTheValuesThePropertyWasCreatedWith)
{
    Host host;
    const Suites s = fetchSuites(host.ofxHost());
    auto props = sampleProps(&host.control());
    const OfxPropertySetHandle h = props->handle();
    // The replaced and the appended value turn {1, 2, 3} into {9, 2, 3, 9}. The reset therefore
    // has to restore both the contents and the dimension.
    ASSERT_EQ(s.prop->propSetInt(h, "i", 0, 9), kOfxStatOK);
    ASSERT_EQ(s.prop->propSetInt(h, "i", 3, 9), kOfxStatOK);
    ASSERT_EQ(s.prop->propReset(h, "i"), kOfxStatOK);
    EXPECT_EQ(props->getInts("i"), (PropertySet::IntValues{1, 2, 3}));

    // Created by the plug-in: no values to go back to, but the type stays.
    ASSERT_EQ(s.prop->propSetDouble(h, "mine", 0, 4.0), kOfxStatOK);
    ASSERT_EQ(s.prop->propReset(h, "mine"), kOfxStatOK);
    // The property stays known, with dimension 0, and it remembers being a double. That is why the
    // int set on the next line is refused although there is no value left to conflict with.
    EXPECT_EQ(props->dimension("mine"), 0);
    EXPECT_EQ(s.prop->propSetInt(h, "mine", 0, 1), kOfxStatErrValue);
}

TEST(PropertySet, HostSideGettersThrowForMissingNamesTypesAndIndexes)
{
    // The host-side getters need no host, so a loose set will do. They throw where the suite
    // returns a status: std::out_of_range for a missing name or a bad index, std::invalid_argument
    // for a wrong type. dimension and type are the gentle queries and answer 0 and an empty
    // optional.
    auto props = sampleProps(nullptr);
    EXPECT_THROW(props->getInt("missing"), std::out_of_range);
    EXPECT_THROW(props->getDouble("i"), std::invalid_argument);
    EXPECT_THROW(props->getInt("i", 3), std::out_of_range);
    EXPECT_THROW(props->getString("s", -1), std::out_of_range);
    EXPECT_EQ(props->dimension("missing"), 0);
    EXPECT_FALSE(props->type("missing").has_value());

    // The host side may force any type, as tests of malformed hosts need.
    props->setDoubles("i", {1.0});
    EXPECT_EQ(props->type("i"), PropType::Double);
    props->erase("i");
    EXPECT_FALSE(props->has("i"));
}

TEST(PropertySet, CopiesHoldTheValuesButBelongToNoHost)
{
    Host host;
    auto props = sampleProps(&host.control());
    // The copy drops the control, so reading it neither counts as a suite call of the host nor
    // meets its failure rules. The capture helper further down depends on this to keep an action's
    // arguments after the action has returned.
    const PropertySet copy = *props;
    EXPECT_EQ(copy.names(), props->names());
    EXPECT_EQ(copy.getStrings("s"), props->getStrings("s"));
    EXPECT_EQ(copy.control(), nullptr);
}

TEST(FaultInjection, PropertyFunctionsFailOnlyOnTheHostsOwnSets)
{
    Host host;
    const Suites s = fetchSuites(host.ofxHost());
    // Failure rules are found through the control inside the handle, since the property functions
    // get no host argument. The owned set leads to the rule, the loose one does not.
    auto owned = sampleProps(&host.control());
    auto loose = sampleProps(nullptr);
    int v = 0;
    host.failFunction("propGetInt");
    EXPECT_EQ(s.prop->propGetInt(owned->handle(), "i", 0, &v), kOfxStatFailed);
    EXPECT_EQ(s.prop->propGetInt(loose->handle(), "i", 0, &v), kOfxStatOK);
    // Another function on the same set is unaffected by the rule: it reaches its own check of the
    // null output and answers kOfxStatErrValue, not kOfxStatFailed.
    EXPECT_EQ(s.prop->propGetDouble(owned->handle(), "d", 0, nullptr), kOfxStatErrValue);
    // The count is 1 after two propGetInt calls: a call made to fail is counted, a call on a loose
    // set is not. Clearing the failures keeps the count, so the next call makes it 2 until
    // resetCallCounts.
    EXPECT_EQ(host.callCount("propGetInt"), 1u);
    host.clearFailures();
    EXPECT_EQ(s.prop->propGetInt(owned->handle(), "i", 0, &v), kOfxStatOK);
    EXPECT_EQ(host.callCount("propGetInt"), 2u);
    host.resetCallCounts();
    EXPECT_EQ(host.callCount("propGetInt"), 0u);
}

TEST(FaultInjection, RulesFailAChosenRunOfCallsWithAChosenStatus)
{
    Host host;
    const Suites s = fetchSuites(host.ofxHost());
    auto props = sampleProps(&host.control());
    int v = 0;
    // Lets one matching call through, fails the next two, then stops applying. Over five calls
    // that gives OK, memory error, memory error, OK, OK.
    host.failFunction("propGetInt", FailRule{.status = kOfxStatErrMemory, .after = 1, .times = 2});
    std::vector<OfxStatus> statuses;
    for (int i = 0; i < 5; ++i) statuses.push_back(s.prop->propGetInt(props->handle(), "i", 0, &v));
    EXPECT_EQ(statuses, (std::vector<OfxStatus>{kOfxStatOK, kOfxStatErrMemory, kOfxStatErrMemory, kOfxStatOK,
                                                kOfxStatOK}));
}

TEST(FaultInjection, UnknownFunctionNamesAreRejected)
{
    Host host;
    // The name has one letter too many. Rejecting it at once matters because a misspelt rule would
    // otherwise match nothing, and a test of a failure path would pass without having failed any
    // call. fetchSuite is refused as well, being part of the host record and not of a suite.
    EXPECT_THROW(host.failFunction("clipGetImages"), std::invalid_argument);
    EXPECT_THROW(host.callCount("fetchSuite"), std::invalid_argument);
    for (const char* name : {"clipGetImage", "paramGetHandle", "getParamSet", "propGetDimension", "abort"}) {
        EXPECT_NO_THROW(host.failFunction(name)) << name;
    }
}

// ---- Parameter suite --------------------------------------------------------------

class ParamSuite : public ::testing::Test {
protected:
    // Checks with EXPECT rather than ASSERT, since ASSERT can only be used in functions returning
    // void. After a failure the caller gets a null handle and the test goes on.
    OfxPropertySetHandle define(const char* type, const char* name)
    {
        OfxPropertySetHandle props = nullptr;
        EXPECT_EQ(s.param->paramDefine(descriptor.handle(), type, name, &props), kOfxStatOK) << name;
        return props;
    }
    // The last argument is null because the property set of the param is optional in this call.
    OfxParamHandle instanceParam(ParamSet& instance, const char* name)
    {
        OfxParamHandle param = nullptr;
        EXPECT_EQ(s.param->paramGetHandle(instance.handle(), name, &param, nullptr), kOfxStatOK) << name;
        return param;
    }

    // The order of these members matters: the suites and the descriptor set are built from the
    // host, and members are destroyed in reverse, so the host outlives both.
    Host host;
    Suites s = fetchSuites(host.ofxHost());
    // Stands for the set a plug-in fills while describing. Tests build instance sets from it with
    // the two-argument constructor, and only this one accepts definitions.
    ParamSet descriptor{&host.control()};
};

TEST_F(ParamSuite, DefineHandsOutTheParamsPropertiesForEveryType)
{
    struct Case {
        const char* type;
        int defaultDimension;  // -1: the type holds no value
    };
    const Case cases[] = {
        {kOfxParamTypeInteger, 1},  {kOfxParamTypeInteger2D, 2}, {kOfxParamTypeInteger3D, 3},
        {kOfxParamTypeDouble, 1},   {kOfxParamTypeDouble2D, 2},  {kOfxParamTypeDouble3D, 3},
        {kOfxParamTypeBoolean, 1},  {kOfxParamTypeChoice, 1},    {kOfxParamTypeRGB, 3},
        {kOfxParamTypeRGBA, 4},     {kOfxParamTypeString, 1},    {kOfxParamTypeCustom, 1},
        {kOfxParamTypeGroup, -1},   {kOfxParamTypePushButton, -1}, {kOfxParamTypePage, -1},
        {kOfxParamTypeParametric, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Each type gets its own name, because all of them are defined in the one descriptor set
        // and a repeated name is refused.
        const std::string name = std::string("p_") + c.type;
        const OfxPropertySetHandle props = define(c.type, name.c_str());
        ASSERT_NE(props, nullptr);
        char* text = nullptr;
        ASSERT_EQ(s.prop->propGetString(props, kOfxParamPropType, 0, &text), kOfxStatOK);
        EXPECT_STREQ(text, c.type);
        ASSERT_EQ(s.prop->propGetString(props, kOfxParamPropScriptName, 0, &text), kOfxStatOK);
        EXPECT_EQ(text, name);
        ASSERT_EQ(s.prop->propGetString(props, kOfxPropName, 0, &text), kOfxStatOK);
        EXPECT_EQ(text, name);
        int dimension = -1;
        // A type without a value has no default property at all, so the query answers
        // kOfxStatErrUnknown instead of OK with dimension 0. For the others the dimension is the
        // number of components, such as 4 for RGBA.
        const OfxStatus st = s.prop->propGetDimension(props, kOfxParamPropDefault, &dimension);
        EXPECT_EQ(st, c.defaultDimension < 0 ? kOfxStatErrUnknown : kOfxStatOK);
        if (c.defaultDimension >= 0) {
            EXPECT_EQ(dimension, c.defaultDimension);
        }

        // The property set can be reached in three ways: from paramDefine, from paramGetHandle and
        // from the param handle. They must give the same handle, or values written through one
        // would be missing in another.
        OfxParamHandle param = nullptr;
        OfxPropertySetHandle again = nullptr;
        ASSERT_EQ(s.param->paramGetHandle(descriptor.handle(), name.c_str(), &param, &again), kOfxStatOK);
        EXPECT_EQ(again, props);
        OfxPropertySetHandle viaParam = nullptr;
        ASSERT_EQ(s.param->paramGetPropertySet(param, &viaParam), kOfxStatOK);
        EXPECT_EQ(viaParam, props);
    }
    EXPECT_EQ(descriptor.names().size(), std::size(cases));
}

TEST_F(ParamSuite, DefineRefusesUnknownTypesRepeatedNamesAndInstanceSets)
{
    // The first definition stays in force through the rest of the test; each later call differs
    // from a good one in a single argument, which shows which status belongs to which mistake.
    const OfxPropertySetHandle first = define(kOfxParamTypeDouble, "gain");
    OfxPropertySetHandle again = nullptr;
    EXPECT_EQ(s.param->paramDefine(descriptor.handle(), kOfxParamTypeDouble, "gain", &again), kOfxStatErrExists);
    EXPECT_EQ(again, first);  // a plug-in ignoring the status still writes somewhere sound
    OfxPropertySetHandle other = nullptr;
    // With another type the existing properties are not handed out, as an int default written to a
    // double param would not fit. The output stays null here, unlike in the repeat with the same
    // type above.
    EXPECT_EQ(s.param->paramDefine(descriptor.handle(), kOfxParamTypeInteger, "gain", &other), kOfxStatErrExists);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(s.param->paramDefine(descriptor.handle(), "OfxParamTypeBogus", "x", &other), kOfxStatErrUnknown);
    EXPECT_EQ(s.param->paramDefine(descriptor.handle(), nullptr, "x", &other), kOfxStatErrValue);
    EXPECT_EQ(s.param->paramDefine(nullptr, kOfxParamTypeDouble, "x", &other), kOfxStatErrBadHandle);
    // An instance set has its params fixed by the descriptor it was made from, so a definition on
    // it is refused as a bad handle even though the handle itself is a live param set.
    ParamSet instance(&host.control(), descriptor);
    EXPECT_EQ(s.param->paramDefine(instance.handle(), kOfxParamTypeDouble, "x", &other), kOfxStatErrBadHandle);
    // None of the refused calls may leave a half-made param behind; the set still holds the single
    // name.
    EXPECT_EQ(descriptor.names(), (std::vector<std::string>{"gain"}));
}

TEST_F(ParamSuite, GetHandleFindsOnlyDefinedNamesAndTheSetHasItsOwnProperties)
{
    define(kOfxParamTypeDouble, "gain");
    OfxParamHandle param = nullptr;
    EXPECT_EQ(s.param->paramGetHandle(descriptor.handle(), "gain", &param, nullptr), kOfxStatOK);
    EXPECT_NE(param, nullptr);
    EXPECT_EQ(s.param->paramGetHandle(descriptor.handle(), "Gain", &param, nullptr), kOfxStatErrUnknown);
    EXPECT_EQ(s.param->paramGetHandle(descriptor.handle(), nullptr, &param, nullptr), kOfxStatErrUnknown);
    // The output for the param is required while the one for its properties may be null, as the
    // successful call above shows.
    EXPECT_EQ(s.param->paramGetHandle(descriptor.handle(), "gain", nullptr, nullptr), kOfxStatErrValue);
    OfxPropertySetHandle setProps = nullptr;
    EXPECT_EQ(s.param->paramSetGetPropertySet(descriptor.handle(), &setProps), kOfxStatOK);
    EXPECT_EQ(setProps, descriptor.properties().handle());
}

TEST_F(ParamSuite, InstancesStartFromEachParamsDefault)
{
    const OfxPropertySetHandle gain = define(kOfxParamTypeDouble, "gain");
    const OfxPropertySetHandle mode = define(kOfxParamTypeChoice, "mode");
    const OfxPropertySetHandle flag = define(kOfxParamTypeBoolean, "flag");
    const OfxPropertySetHandle path = define(kOfxParamTypeString, "path");
    const OfxPropertySetHandle offset = define(kOfxParamTypeDouble2D, "offset");
    const OfxPropertySetHandle count = define(kOfxParamTypeInteger, "count");
    // Defined without a default, to check below that an instance then starts from 0.
    define(kOfxParamTypeInteger, "untouched");
    ASSERT_EQ(s.prop->propSetDouble(gain, kOfxParamPropDefault, 0, 0.803), kOfxStatOK);
    ASSERT_EQ(s.prop->propSetInt(mode, kOfxParamPropDefault, 0, 2), kOfxStatOK);
    ASSERT_EQ(s.prop->propSetInt(flag, kOfxParamPropDefault, 0, 1), kOfxStatOK);
    ASSERT_EQ(s.prop->propSetString(path, kOfxParamPropDefault, 0, "/tmp/look.cube"), kOfxStatOK);
    const double offsets[2] = {0.25, 0.75};
    ASSERT_EQ(s.prop->propSetDoubleN(offset, kOfxParamPropDefault, 2, offsets), kOfxStatOK);
    ASSERT_EQ(s.prop->propSetInt(count, kOfxParamPropDefault, 0, 7), kOfxStatOK);
    // The standard types the default: an int for a double param is refused.
    EXPECT_EQ(s.prop->propSetInt(gain, kOfxParamPropDefault, 0, 1), kOfxStatErrValue);

    // The defaults are read at this point and become the instance's constants, so they have to be
    // set on the descriptor before this line.
    ParamSet instance(&host.control(), descriptor);
    double d = 0, xy[2] = {};
    int i = 0;
    char* text = nullptr;
    // paramGetValue is variadic, so the compiler does not check the output pointers. They must fit
    // the type: double* for a double, int* for an integer, a choice or a boolean, char** for a
    // string, and one pointer per component for 2D types.
    EXPECT_EQ(s.param->paramGetValue(instanceParam(instance, "gain"), &d), kOfxStatOK);
    EXPECT_EQ(d, 0.803);
    // No keys are set, so a read at time 12 falls back to the constant made from the default.
    EXPECT_EQ(s.param->paramGetValueAtTime(instanceParam(instance, "mode"), 12.0, &i), kOfxStatOK);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(s.param->paramGetValue(instanceParam(instance, "flag"), &i), kOfxStatOK);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(s.param->paramGetValue(instanceParam(instance, "path"), &text), kOfxStatOK);
    EXPECT_STREQ(text, "/tmp/look.cube");
    EXPECT_EQ(s.param->paramGetValue(instanceParam(instance, "offset"), &xy[0], &xy[1]), kOfxStatOK);
    EXPECT_EQ(xy[0], 0.25);
    EXPECT_EQ(xy[1], 0.75);
    EXPECT_EQ(s.param->paramGetValue(instanceParam(instance, "count"), &i), kOfxStatOK);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(s.param->paramGetValue(instanceParam(instance, "untouched"), &i), kOfxStatOK);
    EXPECT_EQ(i, 0);
    // Changing the descriptor later does not reach an existing instance.
    ASSERT_EQ(s.prop->propSetDouble(gain, kOfxParamPropDefault, 0, 0.1), kOfxStatOK);
    EXPECT_EQ(instance.param("gain").doubleValue(), 0.803);
}

TEST_F(ParamSuite, KeyedValuesUseTheExactKeyElseTheNearestEarlierElseTheConstant)
{
    define(kOfxParamTypeDouble, "gain");
    ParamSet instance(&host.control(), descriptor);
    Param& gain = instance.param("gain");
    // The constant is kept apart from the keys: it answers for times before the first key, and
    // again once the keys are cleared.
    gain.set(1.0);
    gain.setKey(2.0, 2.0);
    gain.setKey(5.0, 5.0);
    // Values are held, not interpolated. Time 1.999 lies before the first key and gives the
    // constant 1; 3.5 gives the key at 2, not a value between 2 and 5; 100 stays at the last key.
    // Each row is read through the suite and through the host's own accessor, which must agree.
    const struct {
        double time;
        double expected;
    } cases[] = {{-3.0, 1.0}, {1.999, 1.0}, {2.0, 2.0}, {3.5, 2.0}, {5.0, 5.0}, {100.0, 5.0}};
    const OfxParamHandle h = instanceParam(instance, "gain");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        double v = 0;
        ASSERT_EQ(s.param->paramGetValueAtTime(h, c.time, &v), kOfxStatOK);
        EXPECT_EQ(v, c.expected);
        EXPECT_EQ(gain.doubleValue(c.time), c.expected);
    }
    // Outside any action the untimed read answers the constant.
    double v = 0;
    ASSERT_EQ(s.param->paramGetValue(h, &v), kOfxStatOK);
    EXPECT_EQ(v, 1.0);
    gain.clearKeys();
    ASSERT_EQ(s.param->paramGetValueAtTime(h, 5.0, &v), kOfxStatOK);
    EXPECT_EQ(v, 1.0);
}

TEST_F(ParamSuite, PluginSetsReachTheConstantOrAKey)
{
    define(kOfxParamTypeDouble, "gain");
    define(kOfxParamTypeInteger3D, "size");
    define(kOfxParamTypeString, "path");
    ParamSet instance(&host.control(), descriptor);
    EXPECT_EQ(s.param->paramSetValue(instanceParam(instance, "gain"), 0.25), kOfxStatOK);
    // A timed set adds a key and leaves the constant at 0.25, which is why the checks below find
    // one key and two different values.
    EXPECT_EQ(s.param->paramSetValueAtTime(instanceParam(instance, "gain"), 3.0, 0.75), kOfxStatOK);
    EXPECT_EQ(s.param->paramSetValue(instanceParam(instance, "size"), 1, 2, 3), kOfxStatOK);
    EXPECT_EQ(s.param->paramSetValue(instanceParam(instance, "path"), "a.cube"), kOfxStatOK);
    // The cast makes the variadic argument a char pointer, the type a string param reads. The null
    // is refused and the value set just before, "a.cube", has to survive.
    EXPECT_EQ(s.param->paramSetValue(instanceParam(instance, "path"), static_cast<const char*>(nullptr)),
              kOfxStatErrValue);

    const Param& gain = instance.param("gain");
    // The values sit in a variant of vectors, and std::get throws for the wrong alternative, so
    // these lines check the stored type as well as the numbers.
    EXPECT_EQ(std::get<std::vector<double>>(gain.constantValue()), std::vector<double>{0.25});
    EXPECT_EQ(gain.keyCount(), 1u);
    EXPECT_EQ(gain.doubleValue(3.0), 0.75);
    EXPECT_EQ(std::get<std::vector<int>>(instance.param("size").value(0)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(instance.param("path").stringValue(), "a.cube");
}

TEST_F(ParamSuite, ValueReadsCheckTheirPointersAndValuelessTypes)
{
    define(kOfxParamTypeDouble2D, "offset");
    define(kOfxParamTypePushButton, "about");
    ParamSet instance(&host.control(), descriptor);
    double x = 0;
    // The first pointer is good and the second is null. Each component's pointer has to be
    // checked, not just the first, or the write to the second would crash.
    EXPECT_EQ(s.param->paramGetValue(instanceParam(instance, "offset"), &x, static_cast<double*>(nullptr)),
              kOfxStatErrValue);
    EXPECT_EQ(s.param->paramGetValue(instanceParam(instance, "about"), &x), kOfxStatErrUnsupported);
    EXPECT_EQ(s.param->paramSetValue(instanceParam(instance, "about"), 1), kOfxStatErrUnsupported);
    EXPECT_EQ(s.param->paramGetValue(nullptr, &x), kOfxStatErrBadHandle);
    // A live handle of the wrong kind again, here a param set passed as a param.
    EXPECT_EQ(s.param->paramGetValue(reinterpret_cast<OfxParamHandle>(instance.handle()), &x), kOfxStatErrBadHandle);
}

TEST_F(ParamSuite, HostOwnedStringsStayValidUntilTheValueChanges)
{
    define(kOfxParamTypeString, "path");
    ParamSet instance(&host.control(), descriptor);
    // 200 characters do not fit inside a string object itself in the usual libraries, so the text
    // lives in its own buffer. Nothing changes between the two reads below, so both must return
    // the same address and a plug-in can go on using the first.
    instance.param("path").set(std::string(200, 'p'));
    char* first = nullptr;
    ASSERT_EQ(s.param->paramGetValueAtTime(instanceParam(instance, "path"), 0.0, &first), kOfxStatOK);
    char* second = nullptr;
    ASSERT_EQ(s.param->paramGetValueAtTime(instanceParam(instance, "path"), 7.0, &second), kOfxStatOK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::string(first), std::string(200, 'p'));
}

TEST_F(ParamSuite, KeyFunctionsCountFindAndDeleteKeys)
{
    define(kOfxParamTypeDouble, "gain");
    ParamSet instance(&host.control(), descriptor);
    // Set out of order on purpose: indexes follow time, so the keys are 1, 4, 9 and index 1 is
    // time 4. Index 3 equals the count and is already out of range.
    for (double t : {9.0, 1.0, 4.0}) instance.param("gain").setKey(t, t);
    const OfxParamHandle h = instanceParam(instance, "gain");
    unsigned int count = 0;
    ASSERT_EQ(s.param->paramGetNumKeys(h, &count), kOfxStatOK);
    EXPECT_EQ(count, 3u);
    double t = 0;
    ASSERT_EQ(s.param->paramGetKeyTime(h, 1, &t), kOfxStatOK);
    EXPECT_EQ(t, 4.0);
    EXPECT_EQ(s.param->paramGetKeyTime(h, 3, &t), kOfxStatErrBadIndex);

    // Direction 0 wants a key at exactly that time, -1 the nearest key strictly before it, 1 the
    // nearest strictly after. From 4 these give index 1, 0 and 2. Before the first or after the
    // last key the lookup answers kOfxStatFailed, which is a normal outcome of a search and
    // differs from the bad index used elsewhere.
    const struct {
        double time;
        int direction;
        OfxStatus status;
        int index;
    } lookups[] = {{4.0, 0, kOfxStatOK, 1},  {5.0, 0, kOfxStatFailed, -1}, {4.0, -1, kOfxStatOK, 0},
                   {4.0, 1, kOfxStatOK, 2},  {9.0, 1, kOfxStatFailed, -1}, {1.0, -1, kOfxStatFailed, -1},
                   {0.0, 1, kOfxStatOK, 0}};
    for (const auto& l : lookups) {
        SCOPED_TRACE(std::to_string(l.time) + " dir " + std::to_string(l.direction));
        // Reset in each round, so a failed lookup is seen to leave -1 and not an index from the
        // round before.
        int index = -1;
        EXPECT_EQ(s.param->paramGetKeyIndex(h, l.time, l.direction, &index), l.status);
        EXPECT_EQ(index, l.index);
    }
    EXPECT_EQ(s.param->paramDeleteKey(h, 4.0), kOfxStatOK);
    // The key is gone, so deleting it again is reported. paramDeleteAllKeys below takes away the
    // remaining two.
    EXPECT_EQ(s.param->paramDeleteKey(h, 4.0), kOfxStatErrBadIndex);
    EXPECT_EQ(instance.param("gain").keyCount(), 2u);
    EXPECT_EQ(s.param->paramDeleteAllKeys(h), kOfxStatOK);
    EXPECT_EQ(instance.param("gain").keyCount(), 0u);
}

TEST_F(ParamSuite, UnsupportedFunctionsSaySo)
{
    define(kOfxParamTypeDouble, "gain");
    ParamSet instance(&host.control(), descriptor);
    const OfxParamHandle h = instanceParam(instance, "gain");
    double v = 0;
    EXPECT_EQ(s.param->paramGetDerivative(h, 0.0, &v), kOfxStatErrUnsupported);
    EXPECT_EQ(s.param->paramGetIntegral(h, 0.0, 1.0, &v), kOfxStatErrUnsupported);
    EXPECT_EQ(s.param->paramCopy(h, h, 0.0, nullptr), kOfxStatErrUnsupported);
    // Edit begin and end only bracket a group of changes, so they can answer OK without doing
    // anything visible here, while a function that ought to return a value must say that it
    // cannot.
    EXPECT_EQ(s.param->paramEditBegin(instance.handle(), "edit"), kOfxStatOK);
    EXPECT_EQ(s.param->paramEditEnd(instance.handle()), kOfxStatOK);
}

TEST_F(ParamSuite, CallerValuesMustFitTheParam)
{
    define(kOfxParamTypeDouble, "gain");
    define(kOfxParamTypeInteger, "count");
    define(kOfxParamTypeString, "path");
    define(kOfxParamTypeDouble2D, "offset");
    define(kOfxParamTypeGroup, "group");
    ParamSet instance(&host.control(), descriptor);
    EXPECT_NO_THROW(instance.param("gain").set(1));  // ints widen to double
    EXPECT_EQ(instance.param("gain").doubleValue(), 1.0);
    EXPECT_THROW(instance.param("gain").set("text"), std::invalid_argument);
    // Widening goes one way: an int fits a double param, but 0.5 would lose its fraction in an
    // integer param and is refused.
    EXPECT_THROW(instance.param("count").set(0.5), std::invalid_argument);
    EXPECT_THROW(instance.param("path").set(3), std::invalid_argument);
    // The number of values has to match the components: one number is not spread over both halves
    // of a 2D param.
    EXPECT_THROW(instance.param("offset").set(0.5), std::invalid_argument);
    EXPECT_NO_THROW(instance.param("offset").set(std::vector<double>{0.5, 0.25}));
    EXPECT_THROW(instance.param("group").set(1), std::invalid_argument);
    EXPECT_THROW(instance.param("missing"), std::out_of_range);
    // The accessor is as strict as the type: reading an integer param as a double throws, although
    // setting a double param from an int is allowed.
    EXPECT_THROW(instance.param("count").doubleValue(), std::invalid_argument);
}

// ---- Images --------------------------------------------------------------------

TEST(Image, RowsStartWhereTheLayoutSays)
{
    struct Case {
        const char* what;
        ImageLayout layout;
        int rowBytes;          // resolved
        std::size_t dataOffset;  // data() - buffer start
        std::size_t bufferSize;
    };
    // A rowBytes of 0 asks for tight rows: 4 pixels of 16 bytes make 64, and three rows 192. The
    // byte RGB case has 5 pixels of 3 bytes, so 15. The padded short row needs 6 bytes and takes
    // 8. With negative rowBytes the first row lies last in memory: for -80 and three rows the data
    // starts at 2 × 80 = 160 of 240 bytes.
    const Case cases[] = {
        {"tight float RGBA", {.bounds = {0, 0, 4, 3}}, 64, 0, 192},
        {"byte RGB off the origin",
         {.bounds = {-2, 5, 3, 8}, .components = Components::RGB, .depth = PixelDepth::Byte},
         15, 0, 45},
        {"padded short alpha",
         {.bounds = {10, 20, 13, 22}, .components = Components::Alpha, .depth = PixelDepth::Short, .rowBytes = 8},
         8, 0, 16},
        {"bottom-up float RGBA", {.bounds = {0, 0, 4, 3}, .rowBytes = -80}, -80, 160, 240},
        {"bottom-up padded byte RGBA",
         {.bounds = {-1, -1, 2, 1}, .depth = PixelDepth::Byte, .rowBytes = -13},
         -13, 13, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image(c.layout);
        EXPECT_EQ(image.rowBytes(), c.rowBytes);
        ASSERT_EQ(image.buffer().size(), c.bufferSize);
        EXPECT_EQ(image.data(), image.buffer().data() + c.dataOffset);
        const OfxRectI& b = image.bounds();
        for (int y = b.y1; y < b.y2; ++y) {
            // With bounds starting at y = 0 and rowBytes of -80, row 2 lies at 160 - 160 = 0, the
            // start of the buffer. The cast to ptrdiff_t keeps the product signed and wide.
            EXPECT_EQ(image.row(y), image.data() + static_cast<std::ptrdiff_t>(y - b.y1) * c.rowBytes);
            for (int x = b.x1; x < b.x2; ++x) {
                EXPECT_EQ(image.pixel(x, y), image.row(y) + (x - b.x1) * image.pixelBytes());
            }
        }
        // Every pixel holds its own value: rows neither overlap nor leave the buffer.
        int n = 0;
        // The first channel counts up in steps of 1/255, which byte depth stores exactly and short
        // depth as multiples of 257. The largest case has 15 pixels, so no value repeats. If two
        // rows overlapped, the second loop would read a later number where an earlier one was
        // written.
        for (int y = b.y1; y < b.y2; ++y) {
            for (int x = b.x1; x < b.x2; ++x) image.setChannel(x, y, 0, (++n) / 255.0);
        }
        n = 0;
        for (int y = b.y1; y < b.y2; ++y) {
            for (int x = b.x1; x < b.x2; ++x) EXPECT_NEAR(image.channel(x, y, 0), (++n) / 255.0, 1e-6);
        }
    }
}

TEST(Image, ChannelsConvertAsTheirDepthStoresThem)
{
    struct Case {
        PixelDepth depth;
        double written;
        double read;
    };
    // Integer depths clamp to 0..1 and round to the nearest step: 0.5 × 255 = 127.5 becomes 128,
    // and 0.5 × 65535 = 32767.5 becomes 32768. NaN has no place in an integer and is stored as 0.
    // Float keeps values outside the range, and the ones chosen are exact in 32 bits so that
    // equality can be used.
    const Case cases[] = {
        {PixelDepth::Byte, 0.5, 128 / 255.0},  {PixelDepth::Byte, 1.5, 1.0},       {PixelDepth::Byte, -0.2, 0.0},
        {PixelDepth::Byte, NAN, 0.0},          {PixelDepth::Short, 0.5, 32768 / 65535.0},
        {PixelDepth::Short, 2.0, 1.0},         {PixelDepth::Float, -0.25, -0.25}, {PixelDepth::Float, 3.5, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(depthName(c.depth)) + " " + std::to_string(c.written));
        Image image({.bounds = {0, 0, 1, 1}, .depth = c.depth});
        image.setPixel(0, 0, {c.written, 0.0, 0.0, 1.0});
        EXPECT_EQ(image.getPixel(0, 0)[0], c.read);
        EXPECT_EQ(image.channel(0, 0, 3), 1.0);
    }
    Image bytes({.bounds = {0, 0, 1, 1}, .depth = PixelDepth::Byte});
    bytes.setChannel(0, 0, 2, 1.0);
    // Reads the raw memory behind the accessor: in byte depth channel 2 must be the third byte of
    // the pixel.
    EXPECT_EQ(std::to_integer<int>(bytes.pixel(0, 0)[2]), 255);
}

TEST(Image, RefusesLayoutsThatCannotHoldTheirRows)
{
    // The right edge lies left of the left edge, which is refused; a width of exactly zero is
    // allowed, as the last lines show.
    EXPECT_THROW(Image({.bounds = {4, 0, 0, 4}}), std::invalid_argument);
    // Four float RGBA pixels need 64 bytes, so 63 would let rows overlap. The check has to look at
    // the size without its sign, hence the same number negated.
    EXPECT_THROW(Image({.bounds = {0, 0, 4, 4}, .rowBytes = 63}), std::invalid_argument);
    EXPECT_THROW(Image({.bounds = {0, 0, 4, 4}, .rowBytes = -63}), std::invalid_argument);
    constexpr int kMax = std::numeric_limits<int>::max();
    EXPECT_THROW(Image({.bounds = {0, 0, kMax / 16 + 1, 1}}), std::invalid_argument);  // tight rows beyond an int
    EXPECT_THROW(Image({.bounds = {0, -kMax, 0, kMax}}), std::invalid_argument);       // taller than an int counts
    // Bounds are half open, so in a 2 × 2 image x = 2 is already outside. RGB has channels 0 to 2,
    // and a pixel of four values does not fit it.
    Image image({.bounds = {0, 0, 2, 2}, .components = Components::RGB});
    EXPECT_THROW(image.pixel(2, 0), std::out_of_range);
    EXPECT_THROW(image.row(-1), std::out_of_range);
    EXPECT_THROW(image.channel(0, 0, 3), std::out_of_range);
    EXPECT_THROW(image.setPixel(0, 0, {1.0, 1.0, 1.0, 1.0}), std::invalid_argument);
    // Three to three is no width at all, whatever the height. Such an image is valid, and its data
    // pointer is null.
    Image empty({.bounds = {3, 3, 3, 9}});
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(Image, CopiesOwnTheirPixelsAndComparisonsSeeOnlyTheRegion)
{
    // Rows of 48 bytes padded to 64 and stored bottom-up, so the data pointer is not the start of
    // the buffer. That is the case in which a copy or a move could leave it pointing at the wrong
    // place.
    Image a({.bounds = {0, 0, 3, 2}, .rowBytes = -64});
    a.fill([](int x, int y) { return std::array<double, 4>{x * 0.1, y * 0.2, 0.5, 1.0}; });
    Image b = a;
    EXPECT_NE(b.data(), a.data());
    // The pointer has to be worked out anew for the copy's own buffer: one row of 64 bytes from
    // its start. A member-wise copy would still point into the first image.
    EXPECT_EQ(b.data(), b.buffer().data() + 64);
    EXPECT_TRUE(samePixels(a, b, {0, 0, 3, 2}));
    // Changes one channel of pixel (2, 1). The region ending at x = 2 does not include it, so the
    // images still compare equal there, while the full region shows the difference 0.9 - 0.2 =
    // 0.7.
    b.setChannel(2, 1, 1, 0.9);
    EXPECT_FALSE(samePixels(a, b, {0, 0, 3, 2}));
    EXPECT_TRUE(samePixels(a, b, {0, 0, 2, 2}));
    EXPECT_NEAR(maxDifference(a, b, {0, 0, 3, 2}), 0.7, 1e-6);
    // A NaN compares false with any number and could slip through a search for the largest
    // difference. It has to count as infinitely far off, so that no tolerance accepts it.
    b.setChannel(0, 0, 0, NAN);
    EXPECT_TRUE(std::isinf(maxDifference(a, b, {0, 0, 1, 1})));
    // Questions without a sensible answer throw instead of returning false: a region reaching
    // beyond the images, or two images of different depth.
    EXPECT_THROW(samePixels(a, b, {0, 0, 4, 2}), std::invalid_argument);
    Image bytes({.bounds = {0, 0, 3, 2}, .depth = PixelDepth::Byte});
    EXPECT_THROW(samePixels(a, bytes, {0, 0, 1, 1}), std::invalid_argument);

    Image moved = std::move(b);
    EXPECT_EQ(moved.data(), moved.buffer().data() + 64);
    EXPECT_EQ(b.data(), nullptr);  // a moved-from image is empty
}

// ---- Driving an in-process plug-in ------------------------------------------------

using Handler = std::function<OfxStatus(const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out)>;

// A plug-in record living in this test: actions go to per-test handlers and
// are logged; the default handlers describe a small gain effect.
struct Fake {
    // The entry points in an OpenFX record are plain C functions with no user pointer, so the
    // state they work on has to be static. It is shared by the tests that use this record, and the
    // fixture resets the handlers and the log for each of them.
    static inline OfxHost* host = nullptr;
    static inline Suites suites;
    static inline std::map<std::string, Handler> handlers;
    // Guards the log alone. The handlers are read without a lock, so a test may only replace them
    // while no other thread is running an action.
    static inline std::mutex logMu;
    static inline std::vector<std::string> log;

    static void setHost(OfxHost* h) { host = h; }
    static OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                               OfxPropertySetHandle out)
    {
        // A null action name is legal input for the raw action call and needs a printable form, as
        // it is used both in the log and as the key for its handler.
        const std::string name = action ? action : "(null)";
        {
            // The lock covers only the log entry and is released before the handler runs. Held
            // longer, it would force concurrent renders to run one after another and hide the
            // races they are meant to reveal.
            std::lock_guard lock(logMu);
            log.push_back(name);
        }
        // Uses find, not the index operator, which would insert an entry for an unknown action and
        // so write to the map from several threads.
        auto it = handlers.find(name);
        return it == handlers.end() ? kOfxStatReplyDefault : it->second(handle, in, out);
    }
    // Returns a copy made under the lock, so a caller can walk through it while further actions
    // are logged.
    static std::vector<std::string> actions()
    {
        std::lock_guard lock(logMu);
        return log;
    }
    // These three dereference the tables stored by fakeLoad, so handlers and tests may use them
    // only after a load that found the suites.
    static const OfxPropertySuiteV1& P() { return *suites.prop; }
    static const OfxParameterSuiteV1& R() { return *suites.param; }
    static const OfxImageEffectSuiteV1& E() { return *suites.effect; }
};

OfxImageEffectHandle effectOf(const void* handle)
{
    // The entry point receives its handle as a pointer to const, while the effect suite wants its
    // own non-const handle type.
    return static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
}

OfxStatus fakeLoad(const void*, OfxPropertySetHandle, OfxPropertySetHandle)
{
    // No host record means that nothing can be fetched. The test that sets a null host relies on
    // this answer.
    if (!Fake::host) return kOfxStatErrMissingHostFeature;
    // Stored before the check, so a failed load can leave null tables behind. The status keeps
    // callers from going further.
    Fake::suites = fetchSuites(Fake::host);
    const bool all = Fake::suites.prop && Fake::suites.param && Fake::suites.effect;
    return all ? kOfxStatOK : kOfxStatErrMissingHostFeature;
}

OfxStatus fakeDescribe(const void* handle, OfxPropertySetHandle, OfxPropertySetHandle)
{
    // Indexes are given explicitly from 0 upwards, so running this again replaces the same
    // entries. The statuses are not looked at; the tests inspect what ended up in the descriptor
    // instead.
    OfxPropertySetHandle props = nullptr;
    Fake::E().getPropertySet(effectOf(handle), &props);
    Fake::P().propSetString(props, kOfxPropLabel, 0, "Fake");
    Fake::P().propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    Fake::P().propSetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
    Fake::P().propSetString(props, kOfxImageEffectPropMetalRenderSupported, 0, "true");
    return kOfxStatOK;
}

OfxStatus fakeDescribeInContext(const void* handle, OfxPropertySetHandle, OfxPropertySetHandle)
{
    const OfxImageEffectHandle effect = effectOf(handle);
    // The order counts: tests expect the clip names in the order in which they were defined.
    for (const char* clip : {"Source", "Output"}) {
        OfxPropertySetHandle props = nullptr;
        Fake::E().clipDefine(effect, clip, &props);
        Fake::P().propSetString(props, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    }
    OfxParamSetHandle params = nullptr;
    Fake::E().getParamSet(effect, &params);
    OfxPropertySetHandle p = nullptr;
    Fake::R().paramDefine(params, kOfxParamTypeDouble, "gain", &p);
    // 0.5 is the value an instance made by ready() starts with until a test sets the param.
    Fake::P().propSetDouble(p, kOfxParamPropDefault, 0, 0.5);
    Fake::R().paramDefine(params, kOfxParamTypeChoice, "mode", &p);
    // The options are set one by one at indexes 0 to 2, each an append, which gives the default of
    // 1 below an option to refer to.
    for (int i = 0; i < 3; ++i) Fake::P().propSetString(p, kOfxParamPropChoiceOption, i, "option");
    Fake::P().propSetInt(p, kOfxParamPropDefault, 0, 1);
    Fake::R().paramDefine(params, kOfxParamTypePushButton, "about", &p);
    return kOfxStatOK;
}

// An image as described by its properties: data points at the pixel of the lowest x and y,
// rowBytes is signed, and the bounds are x1, y1, x2, y2 with the upper two excluded.
struct Layout {
    char* data = nullptr;
    int rowBytes = 0;
    int bounds[4] = {};
};

bool readLayout(OfxPropertySetHandle image, Layout& out)
{
    void* data = nullptr;
    // The chain stops at the first property that cannot be read, and a null data pointer counts as
    // failure too. After a false result the output may be filled in part and must not be used.
    return Fake::P().propGetPointer(image, kOfxImagePropData, 0, &data) == kOfxStatOK &&
           Fake::P().propGetInt(image, kOfxImagePropRowBytes, 0, &out.rowBytes) == kOfxStatOK &&
           Fake::P().propGetIntN(image, kOfxImagePropBounds, 4, out.bounds) == kOfxStatOK &&
           (out.data = static_cast<char*>(data)) != nullptr;
}

float* floatPixel(const Layout& l, int x, int y)
{
    // Steps in bytes down the rows, then in floats along the row. With bounds starting at (-4, -2)
    // and rowBytes of -272, pixel (0, 0) lies 2 × -272 = -544 bytes and then 16 floats from data.
    // Nothing is checked here, so the caller has to stay inside the bounds.
    return reinterpret_cast<float*>(l.data + static_cast<std::ptrdiff_t>(y - l.bounds[1]) * l.rowBytes) +
           4 * (x - l.bounds[0]);
}

// Output = source × "gain" over the render window, float RGBA, reading the
// image layout only through the properties, as any plug-in must.
OfxStatus fakeRender(const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle)
{
    const OfxImageEffectHandle effect = effectOf(handle);
    double time = 0;
    int window[4] = {};
    // What can fail without an image is done first, so each of the early returns down to the image
    // fetches has nothing to release. The table of failing functions in a later test counts on no
    // image having been fetched up to there.
    if (Fake::P().propGetDouble(in, kOfxPropTime, 0, &time) != kOfxStatOK) return kOfxStatFailed;
    if (Fake::P().propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, window) != kOfxStatOK) return kOfxStatFailed;
    OfxParamSetHandle params = nullptr;
    OfxParamHandle gainParam = nullptr;
    double gain = 0;
    if (Fake::E().getParamSet(effect, &params) != kOfxStatOK ||
        Fake::R().paramGetHandle(params, "gain", &gainParam, nullptr) != kOfxStatOK ||
        Fake::R().paramGetValueAtTime(gainParam, time, &gain) != kOfxStatOK) {
        return kOfxStatFailed;
    }
    OfxImageClipHandle source = nullptr, output = nullptr;
    if (Fake::E().clipGetHandle(effect, "Source", &source, nullptr) != kOfxStatOK ||
        Fake::E().clipGetHandle(effect, "Output", &output, nullptr) != kOfxStatOK) {
        return kOfxStatFailed;
    }
    OfxPropertySetHandle src = nullptr, dst = nullptr;
    // Both fetches are made and their statuses kept apart, even if the first one fails. The
    // release below can then give back exactly those images that were handed out.
    const OfxStatus s1 = Fake::E().clipGetImage(source, time, nullptr, &src);
    const OfxStatus s2 = Fake::E().clipGetImage(output, time, nullptr, &dst);
    OfxStatus status = kOfxStatFailed;
    Layout a, b;
    if (s1 == kOfxStatOK && s2 == kOfxStatOK && readLayout(src, a) && readLayout(dst, b)) {
        // The window is cut to the output's bounds, so a window larger than the output does not
        // write outside it. For a window of 0 to 8 inside bounds of -4 to 12 the loop runs from 0
        // to 7.
        for (int y = std::max(window[1], b.bounds[1]); y < std::min(window[3], b.bounds[3]); ++y) {
            for (int x = std::max(window[0], b.bounds[0]); x < std::min(window[2], b.bounds[2]); ++x) {
                for (int c = 0; c < 4; ++c) floatPixel(b, x, y)[c] = static_cast<float>(floatPixel(a, x, y)[c] * gain);
            }
        }
        status = kOfxStatOK;
    }
    // Reached on each path once the fetches are made, including the one on which a layout could
    // not be read. The status is returned only after the images are back.
    if (s1 == kOfxStatOK) Fake::E().clipReleaseImage(src);
    if (s2 == kOfxStatOK) Fake::E().clipReleaseImage(dst);
    return status;
}

// Drives the in-process record through the host's plug-in interface. Each test starts with the
// four default handlers and an empty log, then swaps single handlers for the action it looks at.
class DrivenPlugin : public ::testing::Test {
protected:
    DrivenPlugin()
    {
        // Assigns the whole map, which also drops handlers left by an earlier test. Some of those
        // hold references to local variables that no longer exist.
        Fake::handlers = {
            {kOfxActionLoad, fakeLoad},
            {kOfxActionDescribe, fakeDescribe},
            {kOfxImageEffectActionDescribeInContext, fakeDescribeInContext},
            {kOfxImageEffectActionRender, fakeRender},
        };
        std::lock_guard lock(Fake::logMu);
        Fake::log.clear();
    }

    // Runs the sequence a host follows before it can render: load, describe, describe in context,
    // create. Instances need the context to have been described first. The checks use EXPECT
    // because the function returns a value, so a failed step is reported and the next one still
    // runs.
    PluginInstance ready(const char* context = kOfxImageEffectContextFilter)
    {
        EXPECT_EQ(plugin.load(), kOfxStatOK);
        EXPECT_EQ(plugin.describe(), kOfxStatOK);
        EXPECT_EQ(plugin.describeInContext(context), kOfxStatOK);
        return plugin.createInstance(context);
    }

    // Captures a copy of an action's in-arguments.
    Handler capture(PropertySet& into, OfxStatus answer = kOfxStatOK)
    {
        // The handler refers to the caller's set, which therefore has to outlive it. The arguments
        // are copied while the action runs, as the handle is only good for that time. It must not
        // be used for an action that passes no in-arguments, since the result of fromHandle is
        // dereferenced.
        return [&into, answer](const void*, OfxPropertySetHandle in, OfxPropertySetHandle) {
            into = *PropertySet::fromHandle(in);
            return answer;
        };
    }

    static ImageLayout rgba(OfxRectI bounds, int rowBytes = 0)
    {
        return ImageLayout{.bounds = bounds, .rowBytes = rowBytes, .premultiplication = kOfxImagePreMultiplied};
    }

    // Declared in the order of dependence: the plug-in object uses the record and the host, so it
    // comes last and is destroyed first, while both still exist and can take a final unload.
    Host host;
    OfxPlugin record{kOfxImageEffectPluginApi, 1, "test.Fake", 1, 0, &Fake::setHost, &Fake::mainEntry};
    Plugin plugin = host.usePlugin(record);
};

TEST_F(DrivenPlugin, SetHostHandsOverTheHostRecord)
{
    // No test code has called setHost yet, so the record was already handed over when usePlugin
    // took the plug-in in.
    EXPECT_EQ(Fake::host, host.ofxHost());
    // Overwrites the host pointer in the record with null, which makes fakeLoad refuse. After a
    // refused load the plug-in must not count as loaded; calling setHost without an argument hands
    // the real record back.
    plugin.setHost(nullptr);
    EXPECT_EQ(plugin.load(), kOfxStatErrMissingHostFeature);
    EXPECT_FALSE(plugin.loaded());
    plugin.setHost();
    EXPECT_EQ(plugin.load(), kOfxStatOK);
    EXPECT_TRUE(plugin.loaded());
}

TEST_F(DrivenPlugin, LoadFailsWhenAHostLeavesOutASuite)
{
    // The suites are fetched during the load action, so leaving one out after the plug-in was
    // taken in still has its effect.
    host.omitSuite(kOfxParameterSuite);
    EXPECT_EQ(plugin.load(), kOfxStatErrMissingHostFeature);
}

TEST_F(DrivenPlugin, ActionsMayRepeatInAnyOrderAndDescribingAgainChangesNothing)
{
    EXPECT_EQ(plugin.load(), kOfxStatOK);
    EXPECT_EQ(plugin.describe(), kOfxStatOK);
    // There is no handler for unload, so the default reply comes back. The plug-in counts as
    // unloaded all the same.
    EXPECT_EQ(plugin.unload(), kOfxStatReplyDefault);
    EXPECT_FALSE(plugin.loaded());
    EXPECT_EQ(plugin.load(), kOfxStatOK);
    EXPECT_EQ(plugin.describe(), kOfxStatOK);
    EXPECT_EQ(plugin.describe(), kOfxStatOK);
    EXPECT_EQ(Fake::actions(), (std::vector<std::string>{kOfxActionLoad, kOfxActionDescribe, kOfxActionUnload,
                                                         kOfxActionLoad, kOfxActionDescribe, kOfxActionDescribe}));
    // Describe has run three times by now, twice since the second load, and there are still just
    // two contexts.
    const PropertySet& d = plugin.descriptor().properties();
    EXPECT_EQ(d.getStrings(kOfxImageEffectPropSupportedContexts),
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(d.getString(kOfxPropLabel), "Fake");
    EXPECT_EQ(d.getString(kOfxImageEffectPropMetalRenderSupported), "true");  // unknown names are recorded

    EXPECT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    // The reference is kept across the next describe on purpose: describing a context again makes
    // a new descriptor, and the old one has to stay readable for the comparison below.
    Effect& first = plugin.contextDescriptor(kOfxImageEffectContextFilter);
    EXPECT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    Effect& second = plugin.contextDescriptor(kOfxImageEffectContextFilter);
    EXPECT_NE(&first, &second);
    EXPECT_EQ(first.clipNames(), second.clipNames());
    EXPECT_EQ(second.clipNames(), (std::vector<std::string>{"Source", "Output"}));
    EXPECT_EQ(second.params().names(), (std::vector<std::string>{"gain", "mode", "about"}));
    EXPECT_EQ(second.clip("Source").name(), "Source");
    EXPECT_EQ(second.properties().getString(kOfxImageEffectPropContext),
              kOfxImageEffectContextFilter);
}

TEST_F(DrivenPlugin, DescribeInContextPassesTheContext)
{
    PropertySet in;
    ASSERT_EQ(plugin.load(), kOfxStatOK);
    // Replaces the default handler, so no clips or params get defined here; the test is about the
    // arguments alone.
    Fake::handlers[kOfxImageEffectActionDescribeInContext] = capture(in);
    EXPECT_EQ(plugin.describeInContext(kOfxImageEffectContextGeneral), kOfxStatOK);
    EXPECT_EQ(in.getString(kOfxImageEffectPropContext), kOfxImageEffectContextGeneral);
    // Only the general context was described. Asking for the filter descriptor, or for an instance
    // in that context, has to fail instead of falling back to another one.
    EXPECT_THROW(plugin.contextDescriptor(kOfxImageEffectContextFilter), std::out_of_range);
    EXPECT_THROW(plugin.createInstance(kOfxImageEffectContextFilter), std::logic_error);
}

TEST_F(DrivenPlugin, RawActionsPassAnyStringAndHandleThrough)
{
    std::vector<const void*> handles;
    // Notes the handle only. The call named NoHandler reaches the plug-in but not this function,
    // so four actions are logged and three handles recorded.
    const Handler record = [&](const void* h, OfxPropertySetHandle, OfxPropertySetHandle) {
        handles.push_back(h);
        return kOfxStatOK;
    };
    Fake::handlers["(null)"] = record;
    Fake::handlers[""] = record;
    Fake::handlers["CustomAction"] = record;
    EXPECT_EQ(plugin.action(nullptr, nullptr, nullptr, nullptr), kOfxStatOK);
    EXPECT_EQ(plugin.action("", nullptr, nullptr, nullptr), kOfxStatOK);
    // An address that is no effect at all. It arrives unchanged, which shows that the raw call
    // neither checks nor replaces the handle.
    int marker = 0;
    EXPECT_EQ(plugin.action("CustomAction", &marker, nullptr, nullptr), kOfxStatOK);
    EXPECT_EQ(plugin.action("NoHandler", nullptr, nullptr, nullptr), kOfxStatReplyDefault);
    EXPECT_EQ(Fake::actions(), (std::vector<std::string>{"(null)", "", "CustomAction", "NoHandler"}));
    EXPECT_EQ(handles, (std::vector<const void*>{nullptr, nullptr, &marker}));
}

TEST_F(DrivenPlugin, InstancesCopyTheContextDescriptorAndStartFromDefaults)
{
    PluginInstance inst = ready();
    // Without a handler the create action gives the default reply, and that counts as success: the
    // instance is usable.
    EXPECT_EQ(inst.createStatus(), kOfxStatReplyDefault);
    EXPECT_EQ(inst.param("gain").doubleValue(), 0.5);
    EXPECT_EQ(inst.param("mode").intValue(), 1);
    EXPECT_EQ(inst.properties().getString(kOfxImageEffectPropContext), kOfxImageEffectContextFilter);
    EXPECT_EQ(inst.properties().getString(kOfxPropType), kOfxTypeImageEffectInstance);
    // The property exists but holds null. getPointer would throw if it were missing, so this line
    // checks both facts.
    EXPECT_EQ(inst.properties().getPointer(kOfxPropInstanceData), nullptr);
    EXPECT_EQ(inst.effect().clipNames(), (std::vector<std::string>{"Source", "Output"}));
    // Clips come from the descriptor without an image, so they start as not connected and with no
    // components until attach fills them in.
    EXPECT_EQ(inst.clip("Source").properties().getInt(kOfxImageClipPropConnected), 0);
    EXPECT_EQ(inst.clip("Source").properties().getString(kOfxImageEffectPropComponents), kOfxImageComponentNone);
    EXPECT_THROW(inst.clip("Mask"), std::out_of_range);

    const Suites& s = Fake::suites;
    OfxPropertySetHandle props = nullptr;
    // Clips can be defined only while describing, so the live instance handle is refused here just
    // as an unknown one would be.
    EXPECT_EQ(s.effect->clipDefine(inst.handle(), "Extra", &props), kOfxStatErrBadHandle);
    OfxImageClipHandle clip = nullptr;
    EXPECT_EQ(s.effect->clipGetHandle(inst.handle(), "Mask", &clip, nullptr), kOfxStatErrUnknown);
    EXPECT_EQ(s.effect->clipGetHandle(inst.handle(), "Source", &clip, nullptr), kOfxStatOK);
    EXPECT_EQ(s.effect->clipGetPropertySet(clip, &props), kOfxStatOK);
    EXPECT_EQ(props, inst.clip("Source").properties().handle());
    EXPECT_EQ(s.effect->getPropertySet(inst.handle(), &props), kOfxStatOK);
    EXPECT_EQ(props, inst.properties().handle());
}

TEST_F(DrivenPlugin, CreateInstanceRunsAfterThePropertiesAreEdited)
{
    std::string seenContext;
    Fake::handlers[kOfxActionCreateInstance] = [&](const void* h, OfxPropertySetHandle, OfxPropertySetHandle) {
        OfxPropertySetHandle props = nullptr;
        Fake::E().getPropertySet(effectOf(h), &props);
        char* text = nullptr;
        // Starts from a null pointer, and a failed read is turned into an empty text, so a marker
        // set too late shows up as a mismatch and not as a crash.
        Fake::P().propGetString(props, "test.Marker", 0, &text);
        seenContext = text ? text : "";
        return kOfxStatOK;
    };
    ASSERT_EQ(plugin.load(), kOfxStatOK);
    ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    // The callback edits the instance's properties between their creation and the create action. A
    // plug-in that reads them while being created therefore sees the edited state.
    PluginInstance inst = plugin.createInstance(kOfxImageEffectContextFilter,
                                                [](PropertySet& p) { p.setString("test.Marker", "edited"); });
    EXPECT_EQ(inst.createStatus(), kOfxStatOK);
    EXPECT_EQ(seenContext, "edited");
}

TEST_F(DrivenPlugin, InstancesAreDestroyedOnceAndNeverAfterUnload)
{
    // The log is not cleared between the blocks, so the expected numbers are running totals: 1,
    // then 2, and no further destroy in the last two blocks.
    const auto destroys = [] {
        const auto log = Fake::actions();
        return std::count(log.begin(), log.end(), std::string(kOfxActionDestroyInstance));
    };
    {
        PluginInstance inst = ready();
        // Two objects leave the block but only one owns the instance after the move. The emptied
        // one must not send a second destroy.
        PluginInstance moved = std::move(inst);
    }
    EXPECT_EQ(destroys(), 1);
    {
        PluginInstance inst = ready();
        // An explicit destroy is followed by the destructor at the end of the block, which then
        // has to do nothing.
        EXPECT_EQ(inst.destroy(), kOfxStatReplyDefault);
    }
    EXPECT_EQ(destroys(), 2);
    {
        PluginInstance inst = ready();
        // Unloads while the instance still exists. Its destructor runs afterwards and must not
        // call into a plug-in that has been unloaded.
        plugin.unload();
    }
    EXPECT_EQ(destroys(), 2);
    // An instance the plug-in refused to create does not exist on the plug-in's side, so no
    // destroy may be sent for it.
    Fake::handlers[kOfxActionCreateInstance] = [](const void*, OfxPropertySetHandle, OfxPropertySetHandle) {
        return kOfxStatFailed;
    };
    {
        PluginInstance inst = ready();
        EXPECT_EQ(inst.createStatus(), kOfxStatFailed);
    }
    EXPECT_EQ(destroys(), 2);
}

TEST_F(DrivenPlugin, APluginStillLoadedIsUnloadedWhenItsLastUserGoes)
{
    const auto tail = [](std::size_t n) {
        const auto log = Fake::actions();
        // Takes at most as many entries as there are, since stepping back past the beginning of
        // the log would be undefined.
        return std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(std::min(n, log.size())), log.end());
    };
    {
        Plugin again = host.usePlugin(record);
        ASSERT_EQ(again.load(), kOfxStatOK);
        ASSERT_EQ(again.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        PluginInstance inst = again.createInstance(kOfxImageEffectContextFilter);
        // The locals go in reverse: the copy first, then the instance, then the first object. The
        // unload must wait for the last of them, so the log ends with destroy and then unload. An
        // unload on the copy's end would come before the destroy.
        Plugin copy = again;
    }
    EXPECT_EQ(tail(2), (std::vector<std::string>{kOfxActionDestroyInstance, kOfxActionUnload}));
    {
        Plugin again = host.usePlugin(record);
        ASSERT_EQ(again.load(), kOfxStatOK);
        // Already unloaded by hand, so the last user going must not send another unload. The log
        // would otherwise end in two of them.
        again.unload();
    }
    EXPECT_EQ(tail(2), (std::vector<std::string>{kOfxActionLoad, kOfxActionUnload}));
}

TEST_F(DrivenPlugin, RenderInArgumentsAreThoseOfARealHost)
{
    PluginInstance inst = ready();
    PropertySet in;
    Fake::handlers[kOfxImageEffectActionRender] = capture(in);
    ASSERT_EQ(inst.render({.time = 3, .window = {1, 2, 64, 32}, .scale = {0.5, 0.25}}), kOfxStatOK);
    EXPECT_EQ(in.getDouble(kOfxPropTime), 3.0);
    EXPECT_EQ(in.getInts(kOfxImageEffectPropRenderWindow), (PropertySet::IntValues{1, 2, 64, 32}));
    EXPECT_EQ(in.getDoubles(kOfxImageEffectPropRenderScale), (PropertySet::DoubleValues{0.5, 0.25}));
    EXPECT_EQ(in.getString(kOfxImageEffectPropFieldToRender), "OfxFieldNone");
    EXPECT_EQ(in.getInt(kOfxImageEffectPropSequentialRenderStatus), 0);
    EXPECT_EQ(in.getInt(kOfxImageEffectPropInteractiveRenderStatus), 0);
    // Without a Metal request the names are absent, not set to 0 or null. A plug-in can tell "not
    // offered" from "switched off", and the host has to keep that difference.
    EXPECT_FALSE(in.has(kOfxImageEffectPropMetalEnabled));
    EXPECT_FALSE(in.has(kOfxImageEffectPropMetalCommandQueue));

    // Used for its address only; the handler copies the pointer and nothing treats it as a queue.
    int queue = 0;
    ASSERT_EQ(inst.render({.metalEnabled = 1, .metalCommandQueue = &queue}), kOfxStatOK);
    EXPECT_EQ(in.getInt(kOfxImageEffectPropMetalEnabled), 1);
    EXPECT_EQ(in.getPointer(kOfxImageEffectPropMetalCommandQueue), &queue);

    // Enabling without a queue leaves the queue's name out. The captured set is overwritten by
    // each render, so nothing remains from the call before.
    ASSERT_EQ(inst.render({.metalEnabled = 1}), kOfxStatOK);
    EXPECT_FALSE(in.has(kOfxImageEffectPropMetalCommandQueue));

    // The edit runs after the host has filled in the arguments, so it can remove a required one or
    // put in a value a host would not send. Tests of a plug-in's own checks need exactly that.
    ASSERT_EQ(inst.render({.editInArgs =
                               [](PropertySet& p) {
                                   p.erase(kOfxImageEffectPropRenderWindow);
                                   p.setDoubles(kOfxPropTime, {NAN});
                               }}),
              kOfxStatOK);
    EXPECT_FALSE(in.has(kOfxImageEffectPropRenderWindow));
    EXPECT_TRUE(std::isnan(in.getDouble(kOfxPropTime)));
}

TEST_F(DrivenPlugin, RenderWritesThroughTheAttachedImagesAndReleasesThem)
{
    PluginInstance inst = ready();
    // A row of 16 pixels takes 256 bytes. The source has 272 per row and is stored bottom-up, the
    // output has 268 and is stored top-down. Code that assumed tight rows, or the same stride for
    // both, would write to the wrong pixels.
    Image src(rgba({-4, -2, 12, 6}, -(16 * 16 + 16)));
    Image dst(rgba({-4, -2, 12, 6}, 16 * 16 + 12));
    src.fill([](int x, int y) { return std::array<double, 4>{x * 0.25, y * 0.5, 1.0, 1.0}; });
    inst.attach("Source", src);
    inst.attach("Output", dst);
    inst.setParam("gain", 2.0);

    // With a gain of 2 the source's x × 0.25 becomes x × 0.5 and y × 0.5 becomes y. The window
    // covers 8 × 4 of the 16 × 8 pixels, and the rest must keep the zeros a new image starts with.
    // The numbers are exact in float, hence the test for equality.
    ASSERT_EQ(inst.render({.time = 1, .window = {0, 0, 8, 4}}), kOfxStatOK);
    for (int y = -2; y < 6; ++y) {
        for (int x = -4; x < 12; ++x) {
            const bool inside = x >= 0 && x < 8 && y >= 0 && y < 4;
            EXPECT_EQ(dst.channel(x, y, 0), inside ? x * 0.5 : 0.0) << x << "," << y;
            EXPECT_EQ(dst.channel(x, y, 1), inside ? y * 1.0 : 0.0) << x << "," << y;
        }
    }
    // One fetch for the source and one for the output, each given back.
    EXPECT_EQ(host.imagesFetched(), 2u);
    EXPECT_EQ(host.imagesReleased(), 2u);
    EXPECT_EQ(host.liveImages(), 0u);
}

TEST_F(DrivenPlugin, ParamReadsInsideAnActionUseItsTime)
{
    PluginInstance inst = ready();
    inst.setParam("gain", 1.0);
    // The constant 1 holds before time 10 and the key's 3 from there on. The handler uses the read
    // without a time, which inside an action must follow the time of that action: 1 at time 4 and
    // 3 at time 12. Outside an action the same call would give the constant.
    inst.setParamKey("gain", 10.0, 3.0);
    std::vector<double> seen;
    Fake::handlers[kOfxImageEffectActionRender] = [&](const void* h, OfxPropertySetHandle, OfxPropertySetHandle) {
        OfxParamSetHandle params = nullptr;
        OfxParamHandle gain = nullptr;
        Fake::E().getParamSet(effectOf(h), &params);
        Fake::R().paramGetHandle(params, "gain", &gain, nullptr);
        double v = 0;
        Fake::R().paramGetValue(gain, &v);
        seen.push_back(v);
        return kOfxStatOK;
    };
    inst.render({.time = 4});
    inst.render({.time = 12});
    EXPECT_EQ(seen, (std::vector<double>{1.0, 3.0}));
}

TEST_F(DrivenPlugin, ImagesCarryTheirLayoutAndTheRenderScale)
{
    PluginInstance inst = ready();
    // Each field differs from its default or from its neighbours, so a property filled from the
    // wrong field shows up. The region of definition is larger than the bounds, which keeps the
    // two apart. A row of 8 pixels with 3 shorts takes 48 of the 64 bytes.
    Image src({.bounds = {-3, 2, 5, 9},
               .components = Components::RGB,
               .depth = PixelDepth::Short,
               .rowBytes = -64,
               .premultiplication = kOfxImageOpaque,
               .pixelAspectRatio = 2.0,
               .regionOfDefinition = OfxRectI{-8, 0, 8, 16}});
    inst.attach("Source", src);
    PropertySet image;
    OfxRectD rod{};
    OfxStatus rodStatus = kOfxStatFailed;
    Fake::handlers[kOfxImageEffectActionRender] = [&](const void* h, OfxPropertySetHandle, OfxPropertySetHandle) {
        OfxImageClipHandle clip = nullptr;
        OfxPropertySetHandle props = nullptr;
        Fake::E().clipGetHandle(effectOf(h), "Source", &clip, nullptr);
        const OfxStatus st = Fake::E().clipGetImage(clip, 0.0, nullptr, &props);
        if (st != kOfxStatOK) return st;
        // Copied before the release two lines down, after which the handle is no longer valid.
        image = *PropertySet::fromHandle(props);
        rodStatus = Fake::E().clipGetRegionOfDefinition(clip, 0.0, &rod);
        return Fake::E().clipReleaseImage(props);
    };
    ASSERT_EQ(inst.render({.scale = {0.5, 0.5}}), kOfxStatOK);
    // The plug-in gets the image's own memory and not a copy. With negative rowBytes this is the
    // first row, which lies last in the buffer.
    EXPECT_EQ(image.getPointer(kOfxImagePropData), src.data());
    EXPECT_EQ(image.getInt(kOfxImagePropRowBytes), -64);
    EXPECT_EQ(image.getInts(kOfxImagePropBounds), (PropertySet::IntValues{-3, 2, 5, 9}));
    EXPECT_EQ(image.getInts(kOfxImagePropRegionOfDefinition), (PropertySet::IntValues{-8, 0, 8, 16}));
    EXPECT_EQ(image.getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthShort);
    EXPECT_EQ(image.getString(kOfxImageEffectPropComponents), kOfxImageComponentRGB);
    EXPECT_EQ(image.getString(kOfxImageEffectPropPreMultiplication), kOfxImageOpaque);
    EXPECT_EQ(image.getDouble(kOfxImagePropPixelAspectRatio), 2.0);
    EXPECT_EQ(image.getDoubles(kOfxImageEffectPropRenderScale), (PropertySet::DoubleValues{0.5, 0.5}));
    // The region comes back in canonical coordinates: x is divided by the scale and multiplied by
    // the pixel aspect ratio, so -8 / 0.5 × 2 = -32 and 8 / 0.5 × 2 = 32. In y only the scale
    // counts: 16 / 0.5 = 32.
    ASSERT_EQ(rodStatus, kOfxStatOK);
    EXPECT_EQ(rod.x1, -32.0);  // canonical: undo the scale, widen by the pixel shape
    EXPECT_EQ(rod.x2, 32.0);
    EXPECT_EQ(rod.y2, 32.0);
}

TEST_F(DrivenPlugin, ImageAndClipPropertiesCanBeOverriddenBeforeThePluginReadsThem)
{
    PluginInstance inst = ready();
    Image src(rgba({0, 0, 4, 4}));
    inst.attach("Source", src);
    Clip& clip = inst.clip("Source");
    EXPECT_EQ(clip.properties().getString(kOfxImageEffectPropComponents), kOfxImageComponentRGBA);
    EXPECT_EQ(clip.properties().getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthFloat);
    EXPECT_EQ(clip.properties().getString(kOfxImageEffectPropPreMultiplication), kOfxImagePreMultiplied);
    EXPECT_EQ(clip.properties().getInt(kOfxImageClipPropConnected), 1);
    // Removes a property that attach has just filled in, to imitate a host that does not provide
    // it.
    clip.properties().erase(kOfxImageEffectPropPreMultiplication);

    // The callback runs on the properties of a fetched image before the plug-in sees them. It can
    // make them disagree with the attached image, as the row size of 1 does here.
    inst.editImages("Source", [](PropertySet& p) {
        p.setInt(kOfxImagePropRowBytes, 1);
        p.erase(kOfxImagePropBounds);
    });
    // Holds statuses and, in the third place, the row size that was read. That works because
    // OfxStatus is an int, and it allows one comparison for the whole sequence.
    std::vector<OfxStatus> reads;
    Fake::handlers[kOfxImageEffectActionRender] = [&](const void* h, OfxPropertySetHandle, OfxPropertySetHandle) {
        OfxImageClipHandle c = nullptr;
        OfxPropertySetHandle clipProps = nullptr, image = nullptr;
        Fake::E().clipGetHandle(effectOf(h), "Source", &c, &clipProps);
        char* text = nullptr;
        reads.push_back(Fake::P().propGetString(clipProps, kOfxImageEffectPropPreMultiplication, 0, &text));
        Fake::E().clipGetImage(c, 0.0, nullptr, &image);
        int rowBytes = 0, bounds[4];
        reads.push_back(Fake::P().propGetInt(image, kOfxImagePropRowBytes, 0, &rowBytes));
        reads.push_back(rowBytes);
        reads.push_back(Fake::P().propGetIntN(image, kOfxImagePropBounds, 4, bounds));
        return Fake::E().clipReleaseImage(image);
    };
    ASSERT_EQ(inst.render({}), kOfxStatOK);
    EXPECT_EQ(reads, (std::vector<OfxStatus>{kOfxStatErrUnknown, kOfxStatOK, 1, kOfxStatErrUnknown}));

    // Detaching takes the description back along with the image. The reference to the clip stays
    // usable, as the clip itself remains part of the instance.
    inst.detach("Source");
    EXPECT_EQ(clip.properties().getInt(kOfxImageClipPropConnected), 0);
    EXPECT_EQ(clip.properties().getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthNone);
}

TEST_F(DrivenPlugin, EveryFetchIsAFreshHandleThatCanBeReleasedOnce)
{
    PluginInstance inst = ready();
    Image src(rgba({0, 0, 2, 2}));
    inst.attach("Source", src);
    OfxImageClipHandle clip = nullptr;
    ASSERT_EQ(Fake::E().clipGetHandle(inst.handle(), "Source", &clip, nullptr), kOfxStatOK);
    OfxPropertySetHandle a = nullptr, b = nullptr;
    // Same clip and same time, yet two handles. Each fetch has to be paired with its own release,
    // so sharing one handle would make the second release fail.
    ASSERT_EQ(Fake::E().clipGetImage(clip, 0.0, nullptr, &a), kOfxStatOK);
    ASSERT_EQ(Fake::E().clipGetImage(clip, 0.0, nullptr, &b), kOfxStatOK);
    EXPECT_NE(a, b);
    EXPECT_EQ(host.liveImages(), 2u);
    EXPECT_EQ(Fake::E().clipReleaseImage(a), kOfxStatOK);
    // The host has to remember which handles are out, because a released one must be refused and
    // not freed again. A clip's property set is a live handle of the right type, but it was not
    // obtained by fetching an image.
    EXPECT_EQ(Fake::E().clipReleaseImage(a), kOfxStatErrBadHandle);
    EXPECT_EQ(Fake::E().clipReleaseImage(inst.clip("Source").properties().handle()), kOfxStatErrBadHandle);
    EXPECT_EQ(Fake::E().clipReleaseImage(nullptr), kOfxStatErrBadHandle);
    EXPECT_EQ(host.imagesFetched(), 2u);
    // Only the one successful release counts; the three refused ones change nothing.
    EXPECT_EQ(host.imagesReleased(), 1u);
    EXPECT_EQ(Fake::E().clipReleaseImage(b), kOfxStatOK);
    EXPECT_EQ(host.liveImages(), 0u);

    OfxImageClipHandle output = nullptr;
    ASSERT_EQ(Fake::E().clipGetHandle(inst.handle(), "Output", &output, nullptr), kOfxStatOK);
    // A fetch that hands out nothing must not raise the count either, so it still stands at 2 at
    // the end.
    EXPECT_EQ(Fake::E().clipGetImage(output, 0.0, nullptr, &a), kOfxStatFailed);  // nothing attached
    OfxRectD rod{};
    EXPECT_EQ(Fake::E().clipGetRegionOfDefinition(output, 0.0, &rod), kOfxStatFailed);
    EXPECT_EQ(host.imagesFetched(), 2u);
}

TEST_F(DrivenPlugin, ClipPreferencesCollectWhateverThePluginSets)
{
    PluginInstance inst = ready();
    Image src({.bounds = {0, 0, 2, 2}, .depth = PixelDepth::Short, .premultiplication = kOfxImageUnPreMultiplied});
    inst.attach("Source", src);
    // This action gets no in-arguments, so the handler fails if it is given any. It reads the
    // depth from the clip's properties and passes it on, which shows that the clip describes the
    // attached image during the action.
    Fake::handlers[kOfxImageEffectActionGetClipPreferences] = [](const void* h, OfxPropertySetHandle in,
                                                                 OfxPropertySetHandle out) {
        if (in) return kOfxStatFailed;
        OfxPropertySetHandle clip = nullptr;
        OfxImageClipHandle c = nullptr;
        Fake::E().clipGetHandle(effectOf(h), "Source", &c, &clip);
        char* depth = nullptr;
        Fake::P().propGetString(clip, kOfxImageEffectPropPixelDepth, 0, &depth);
        Fake::P().propSetInt(out, kOfxImageEffectFrameVarying, 0, 1);
        Fake::P().propSetString(out, "OfxImageClipPropDepth_Output", 0, depth);
        return kOfxStatOK;
    };
    const ClipPreferencesResult prefs = inst.clipPreferences();
    EXPECT_EQ(prefs.status, kOfxStatOK);
    // The list is complete: the host adds no entries of its own to these out-arguments. The depth
    // comes first although the handler sets it second, so the names do not come in the order of
    // setting.
    EXPECT_EQ(prefs.outArgs.names(),
              (std::vector<std::string>{"OfxImageClipPropDepth_Output", kOfxImageEffectFrameVarying}));
    EXPECT_EQ(prefs.outArgs.getString("OfxImageClipPropDepth_Output"), kOfxBitDepthShort);

    // The edit fills the out-arguments before the plug-in is called. The handler does not touch
    // this property, so it comes back as it was seeded.
    const ClipPreferencesResult seeded = inst.clipPreferences(
        {.editOutArgs = [](PropertySet& p) { p.setString(kOfxImageEffectPropPreMultiplication, kOfxImageOpaque); }});
    EXPECT_EQ(seeded.outArgs.getString(kOfxImageEffectPropPreMultiplication), kOfxImageOpaque);
}

TEST_F(DrivenPlugin, IdentityOutArgumentsStartAsHostsGiveThem)
{
    PluginInstance inst = ready();
    PropertySet in;
    Fake::handlers[kOfxImageEffectActionIsIdentity] = capture(in, kOfxStatReplyDefault);
    // The handler answers with the default reply and sets nothing, which shows the starting
    // values: an empty clip name and the time that was asked for. A plug-in that names only a clip
    // thus means the same frame.
    const IdentityResult plain = inst.identity({.time = 7, .window = {0, 0, 16, 8}, .scale = {1, 0.5}});
    EXPECT_EQ(plain.status, kOfxStatReplyDefault);
    EXPECT_EQ(plain.clip, "");
    EXPECT_EQ(plain.time, 7.0);
    EXPECT_EQ(in.getDouble(kOfxPropTime), 7.0);
    EXPECT_EQ(in.getInts(kOfxImageEffectPropRenderWindow), (PropertySet::IntValues{0, 0, 16, 8}));
    EXPECT_EQ(in.getDoubles(kOfxImageEffectPropRenderScale), (PropertySet::DoubleValues{1, 0.5}));
    EXPECT_EQ(in.getString(kOfxImageEffectPropFieldToRender), "OfxFieldNone");

    // Overwrites both starting values, so the result names another frame, 6 instead of 7. The
    // names are already there, and index 0 replaces them.
    Fake::handlers[kOfxImageEffectActionIsIdentity] = [](const void*, OfxPropertySetHandle, OfxPropertySetHandle out) {
        Fake::P().propSetString(out, kOfxPropName, 0, "Source");
        Fake::P().propSetDouble(out, kOfxPropTime, 0, 6.0);
        return kOfxStatOK;
    };
    const IdentityResult identity = inst.identity({.time = 7});
    EXPECT_EQ(identity.status, kOfxStatOK);
    EXPECT_EQ(identity.clip, "Source");
    EXPECT_EQ(identity.time, 6.0);
    EXPECT_EQ(identity.outArgs.getString(kOfxPropName), "Source");
}

TEST_F(DrivenPlugin, InstanceChangedNamesTheParamAndTheReason)
{
    PluginInstance inst = ready();
    // One set for each of the three actions, so that the arguments of one cannot be mistaken for
    // those of another.
    PropertySet in, begin, end;
    Fake::handlers[kOfxActionInstanceChanged] = capture(in);
    Fake::handlers[kOfxActionBeginInstanceChanged] = capture(begin);
    Fake::handlers[kOfxActionEndInstanceChanged] = capture(end);
    // Called without a reason, which stands for an edit by the user. The end call passes another
    // reason to show that the argument reaches the plug-in and is not fixed.
    EXPECT_EQ(inst.beginInstanceChanged(), kOfxStatOK);
    EXPECT_EQ(inst.instanceChanged("about", {.time = 2}), kOfxStatOK);
    EXPECT_EQ(inst.endInstanceChanged(kOfxChangePluginEdited), kOfxStatOK);
    EXPECT_EQ(in.getString(kOfxPropName), "about");
    EXPECT_EQ(in.getString(kOfxPropType), kOfxTypeParameter);
    EXPECT_EQ(in.getString(kOfxPropChangeReason), kOfxChangeUserEdited);
    EXPECT_EQ(in.getDouble(kOfxPropTime), 2.0);
    EXPECT_EQ(in.getDoubles(kOfxImageEffectPropRenderScale), (PropertySet::DoubleValues{1, 1}));
    EXPECT_EQ(begin.getString(kOfxPropChangeReason), kOfxChangeUserEdited);
    EXPECT_EQ(end.getString(kOfxPropChangeReason), kOfxChangePluginEdited);

    // The same action for a clip. The edit removes the name the host has just filled in, so the
    // plug-in gets a change that does not say what changed.
    EXPECT_EQ(inst.instanceChanged("Source", {.type = kOfxTypeClip,
                                              .editInArgs = [](PropertySet& p) { p.erase(kOfxPropName); }}),
              kOfxStatOK);
    EXPECT_EQ(in.getString(kOfxPropType), kOfxTypeClip);
    EXPECT_FALSE(in.has(kOfxPropName));
    EXPECT_EQ(inst.purgeCaches(), kOfxStatReplyDefault);
    EXPECT_EQ(inst.beginInstanceEdit(), kOfxStatReplyDefault);
    EXPECT_EQ(inst.endInstanceEdit(), kOfxStatReplyDefault);
    const auto log = Fake::actions();
    // These actions have no handler, so the reply alone would not prove that the plug-in was
    // called. The log does.
    EXPECT_EQ(log.back(), kOfxActionEndInstanceEdit);
}

TEST_F(DrivenPlugin, ChosenSuiteFunctionsFailAsThePluginCallsThem)
{
    PluginInstance inst = ready();
    Image src(rgba({0, 0, 4, 4})), dst(rgba({0, 0, 4, 4}));
    inst.attach("Source", src);
    inst.attach("Output", dst);
    struct Case {
        const char* function;
        std::uint64_t fetched;  // images handed out by the failing render
    };
    // The numbers follow the order of steps in fakeRender. propGetIntN fails at the render window,
    // before a fetch, and a failing clipGetImage hands out nothing. propGetPointer is first needed
    // to read a layout, when both images are already out, so two are fetched and both must be
    // returned.
    const Case cases[] = {{"getParamSet", 0}, {"paramGetHandle", 0}, {"paramGetValueAtTime", 0},
                          {"clipGetHandle", 0}, {"clipGetImage", 0}, {"propGetIntN", 0}, {"propGetPointer", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // The image counters go on through the whole test and resetCallCounts is used for the
        // function counts, so the fetches of one render are taken as a difference.
        const std::uint64_t before = host.imagesFetched();
        host.resetCallCounts();
        host.failFunction(c.function);
        EXPECT_EQ(inst.render({.window = {0, 0, 4, 4}}), kOfxStatFailed);
        EXPECT_GE(host.callCount(c.function), 1u);
        EXPECT_EQ(host.imagesFetched() - before, c.fetched);
        EXPECT_EQ(host.liveImages(), 0u);
        host.clearFailures();
        // The same render works again once the rule is gone, so a failure leaves nothing behind in
        // the instance or the host.
        EXPECT_EQ(inst.render({.window = {0, 0, 4, 4}}), kOfxStatOK);
    }
    // The output fetch alone fails: the plug-in must give the source back.
    host.resetCallCounts();
    // The first fetch, the source, passes and the second, the output, fails. The count of 2 shows
    // that both were tried, and no live image remains only because fakeRender releases the source
    // on its failure path.
    host.failFunction("clipGetImage", FailRule{.after = 1, .times = 1});
    EXPECT_EQ(inst.render({}), kOfxStatFailed);
    EXPECT_EQ(host.callCount("clipGetImage"), 2u);
    EXPECT_EQ(host.liveImages(), 0u);
}

TEST_F(DrivenPlugin, AbortAndImageMemoryAnswerAsDocumented)
{
    PluginInstance inst = ready();
    // abort returns a yes or no and not a status, so an injected failure shows as 1, which asks
    // the plug-in to stop. With a null handle there is no host to look up a rule in, and the
    // answer stays 0 although the rule is in force.
    EXPECT_EQ(Fake::E().abort(inst.handle()), 0);
    host.failFunction("abort");
    EXPECT_EQ(Fake::E().abort(inst.handle()), 1);
    EXPECT_EQ(Fake::E().abort(nullptr), 0);
    OfxImageMemoryHandle memory = nullptr;
    EXPECT_EQ(Fake::E().imageMemoryAlloc(inst.handle(), 64, &memory), kOfxStatErrUnsupported);
    // Unsupported comes before the check of the handle, so a null effect gives the same answer as
    // a good one.
    EXPECT_EQ(Fake::E().imageMemoryAlloc(nullptr, 64, &memory), kOfxStatErrUnsupported);
    EXPECT_EQ(Fake::E().imageMemoryFree(memory), kOfxStatErrUnsupported);
}

TEST_F(DrivenPlugin, NoHostExceptionReachesThePlugin)
{
    PluginInstance inst = ready();
    Image src(rgba({0, 0, 2, 2}));
    inst.attach("Source", src);
    OfxImageClipHandle clip = nullptr;
    ASSERT_EQ(Fake::E().clipGetHandle(inst.handle(), "Source", &clip, nullptr), kOfxStatOK);
    OfxPropertySetHandle image = nullptr;

    // The edit callback runs inside a suite function which the plug-in calls through a C pointer,
    // and an exception must not cross that boundary. An ordinary one becomes kOfxStatFailed, while
    // std::bad_alloc keeps its meaning as kOfxStatErrMemory.
    inst.editImages("Source", [](PropertySet&) { throw std::runtime_error("edit failed"); });
    EXPECT_EQ(Fake::E().clipGetImage(clip, 0.0, nullptr, &image), kOfxStatFailed);
    inst.editImages("Source", [](PropertySet&) { throw std::bad_alloc(); });
    EXPECT_EQ(Fake::E().clipGetImage(clip, 0.0, nullptr, &image), kOfxStatErrMemory);
    // The exception comes in the middle of a fetch. The half-made image has to be gone and must
    // not count as fetched, since the plug-in got no handle to release.
    EXPECT_EQ(host.liveImages(), 0u);
    EXPECT_EQ(host.imagesFetched(), 0u);
}

TEST_F(DrivenPlugin, RecordsThatAreNotImageEffectsAreRefused)
{
    // Each record is a copy of the good one with a single field changed, so the refusal can have
    // only that cause.
    OfxPlugin wrongApi = record;
    wrongApi.pluginApi = "OfxSomeOtherAPI";
    OfxPlugin wrongVersion = record;
    wrongVersion.apiVersion = 2;
    OfxPlugin noEntry = record;
    noEntry.mainEntry = nullptr;
    EXPECT_THROW(host.usePlugin(wrongApi), BundleError);
    EXPECT_THROW(host.usePlugin(wrongVersion), BundleError);
    EXPECT_THROW(host.usePlugin(noEntry), BundleError);
    // A missing setHost is accepted, unlike a missing main entry point, without which no action
    // could be sent.
    OfxPlugin noSetHost = record;
    noSetHost.setHost = nullptr;
    EXPECT_NO_THROW(host.usePlugin(noSetHost));
}

TEST_F(DrivenPlugin, ConcurrentRendersShareTheHostSafely)
{
    constexpr int kThreads = 8;
    constexpr int kRendersPerThread = 40;
    // Two rows for each of the 8 threads, 16 in all. Thread t renders rows 2t and 2t + 1, so the
    // threads share one instance and one output image without writing to the same pixel.
    constexpr int kRows = kThreads * 2;
    PluginInstance shared = ready();
    Image sharedSrc(rgba({0, 0, 16, kRows})), sharedDst(rgba({0, 0, 16, kRows}, -16 * 16 - 4));
    sharedSrc.fill([](int x, int y) { return std::array<double, 4>{x / 16.0, y / 16.0, 0.5, 1.0}; });
    shared.attach("Source", sharedSrc);
    shared.attach("Output", sharedDst);
    shared.setParam("gain", 0.5);

    std::vector<PluginInstance> own;
    std::vector<Image> ownSrc, ownDst;
    // The images are attached inside the loop while more are still being added. Reserving the room
    // up front keeps the attached ones where they are; a growing vector would move them.
    ownSrc.reserve(kThreads);
    ownDst.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        own.push_back(plugin.createInstance(kOfxImageEffectContextFilter));
        ownSrc.emplace_back(rgba({0, 0, 8, 8}));
        ownDst.emplace_back(rgba({0, 0, 8, 8}));
        // Each thread's source has its own value, t / 8, so a render that picked up another
        // instance's image or gain would show in the result.
        ownSrc.back().fill([t](int, int) { return std::array<double, 4>{t / 8.0, 0.0, 0.0, 1.0}; });
        own.back().attach("Source", ownSrc.back());
        own.back().attach("Output", ownDst.back());
        own.back().setParam("gain", 2.0);
    }

    // Counted in an atomic and checked after the join, so the threads need no test macros of their
    // own.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRendersPerThread; ++i) {
                // Each thread owns two rows of the shared output.
                if (shared.render({.time = double(i), .window = {0, 2 * t, 16, 2 * t + 2}}) != kOfxStatOK) ++failures;
                if (own[t].render({.time = double(i), .window = {0, 0, 8, 8}}) != kOfxStatOK) ++failures;
                // Mixes in an action without images or a handler, so the default reply is the
                // expected one.
                if (shared.identity({.time = double(i)}).status != kOfxStatReplyDefault) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    // Each round renders twice, with two images per render: 2 × 2 × 8 × 40 = 1280. A lost update
    // in the host's counters would make the number too small.
    const std::uint64_t images = 2u * 2u * kThreads * kRendersPerThread;
    EXPECT_EQ(host.imagesFetched(), images);
    EXPECT_EQ(host.imagesReleased(), images);
    EXPECT_EQ(host.liveImages(), 0u);
    for (int y = 0; y < kRows; ++y) {
        // The source holds y / 16 in this channel and the gain is 0.5, so the result is y / 32 in
        // each row, whichever thread wrote it.
        EXPECT_FLOAT_EQ(static_cast<float>(sharedDst.channel(15, y, 1)), static_cast<float>(y / 32.0));
    }
    for (int t = 0; t < kThreads; ++t) {
        // The value t / 8 times the instance's own gain of 2 gives t / 4.
        EXPECT_FLOAT_EQ(static_cast<float>(ownDst[t].channel(7, 7, 0)), static_cast<float>(t / 4.0));
    }
}

// ---- Bundle loading -----------------------------------------------------------------

// A scratch directory removed with its contents at the end of the test.
class ScratchDir {
public:
    // The process id keeps test processes running at the same time apart, and the counter
    // separates several directories within one process.
    ScratchDir()
        : path_(std::filesystem::temp_directory_path() /
                ("ofxhost_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++)))
    {
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// A shared library of this system that exports no OpenFX entry points.
std::filesystem::path libraryWithoutEntryPoints()
{
    Dl_info info{};
    // Asks the loader which file holds the cosine function, which gives a library that can surely
    // be loaded, as this process already uses it. The inner cast picks the double version among
    // the overloads. An empty path means the lookup failed, and callers check for that.
    if (dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &info) == 0 || !info.dli_fname) {
        return {};
    }
    return info.dli_fname;
}

std::string bundleErrorOf(const std::filesystem::path& path)
{
    // Only BundleError is caught, so another kind of exception still fails the test. An empty
    // result means that the bundle loaded without an error.
    try {
        Bundle bundle(path);
    } catch (const BundleError& e) {
        return e.what();
    }
    return "";
}

TEST(BundleLoading, ErrorsNameTheFileAndTheCause)
{
    ScratchDir dir;
    const std::filesystem::path text = dir.path() / "Text.ofx";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load is tried.
    std::ofstream(text) << "not a shared object\n";
    const std::filesystem::path missing = dir.path() / "Missing.ofx";

    const std::string missingError = bundleErrorOf(missing);
    EXPECT_NE(missingError.find(missing.string()), std::string::npos) << missingError;
    // The system's own reason has to be part of the message, not just the fact that loading
    // failed.
    EXPECT_NE(missingError.find("No such file"), std::string::npos) << missingError;

    const std::string textError = bundleErrorOf(text);
    EXPECT_NE(textError.find(text.string()), std::string::npos) << textError;
    EXPECT_NE(textError.find("cannot load"), std::string::npos) << textError;

    const std::filesystem::path library = libraryWithoutEntryPoints();
    ASSERT_FALSE(library.empty());
    // This file loads well and fails only at the symbol lookup, a later step than the two cases
    // above, and it has its own message.
    const std::string symbolError = bundleErrorOf(library);
    EXPECT_NE(symbolError.find("missing symbol OfxGetNumberOfPlugins"), std::string::npos) << symbolError;
}

TEST(BundleLoading, ABundleDirectoryNamesTheModuleForThisArchitecture)
{
    ScratchDir dir;
    const std::filesystem::path bundle = dir.path() / "Sample.ofx.bundle";
    // The layout of a bundle: Contents, then a directory for the architecture, then a module named
    // like the bundle without its last extension. Sample.ofx.bundle thus leads to Sample.ofx.
    const std::filesystem::path module = bundle / "Contents" / Bundle::architecture() / "Sample.ofx";
    std::filesystem::create_directories(module.parent_path());
    const std::filesystem::path library = libraryWithoutEntryPoints();
    ASSERT_FALSE(library.empty());
    // A link puts a loadable library where the module belongs, without copying the file.
    std::filesystem::create_symlink(library, module);

    EXPECT_EQ(Bundle::binaryPath(bundle), module);
    // A trailing slash makes the last component of a filesystem path empty, so the module's name
    // cannot simply be taken from there.
    EXPECT_EQ(Bundle::binaryPath(bundle.string() + "/"), module);
    EXPECT_EQ(Bundle::binaryPath(module), module);
    // Loading goes through the module inside: its missing entry points are the error.
    const std::string error = bundleErrorOf(bundle);
    // The message gives the path inside the bundle, not the target of the link, which is the path
    // a user would recognise.
    EXPECT_NE(error.find(module.string() + ": missing symbol"), std::string::npos) << error;
    EXPECT_THROW(Host().loadPlugin(bundle), BundleError);
}

TEST(BundleLoading, DirectoriesThatAreNotCompleteBundlesAreRefused)
{
    ScratchDir dir;
    // One directory is no bundle by its name or contents. The other has the right name and a
    // Contents directory, but no module in it. Both are refused while the path is worked out,
    // before anything is loaded.
    const std::filesystem::path plain = dir.path() / "plain";
    const std::filesystem::path empty = dir.path() / "Empty.ofx.bundle";
    std::filesystem::create_directories(plain);
    std::filesystem::create_directories(empty / "Contents");
    EXPECT_THROW(Bundle::binaryPath(plain), BundleError);
    EXPECT_THROW(Bundle::binaryPath(empty), BundleError);
    const std::string error = bundleErrorOf(empty);
    EXPECT_NE(error.find("has no module"), std::string::npos) << error;
}

}  // namespace
