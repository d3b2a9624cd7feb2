// The property suite: C entry points over PropertySet.
#include "host/property_set.h"
#include "host/suites.h"

namespace ofxhost {

namespace {

// Property sets of different objects arrive through the same handle type, so the control is asked
// of the set itself. A handle without a set returns before runSuite and leaves the counts alone.
template <class Body>
OfxStatus onSet(OfxPropertySetHandle handle, SuiteFunction fn, Body&& body)
{
    PropertySet* props = PropertySet::fromHandle(handle);
    if (!props) return kOfxStatErrBadHandle;
    return runSuite(props->control(), fn, [&] { return body(*props); });
}

// fn is used twice, as the C function's name and as the enumerator, so an entry point cannot be
// counted under another one's name. T also picks the suiteSet instance.
#define OFXHOST_PROP_SET(fn, T)                                                                  \
    OfxStatus fn(OfxPropertySetHandle h, const char* name, int index, T value)                  \
    {                                                                                            \
        return onSet(h, SuiteFunction::fn, [&](PropertySet& p) { return p.suiteSet<T>(name, index, value); }); \
    }
// The const stands after T because the macro pastes text: with T as void*, T const* gives void*
// const*, a read-only array of pointers, while const T* would give const void**, a different type.
#define OFXHOST_PROP_SET_N(fn, T)                                                                \
    OfxStatus fn(OfxPropertySetHandle h, const char* name, int count, T const* values)          \
    {                                                                                            \
        return onSet(h, SuiteFunction::fn, [&](PropertySet& p) { return p.suiteSetN<T>(name, count, values); }); \
    }
// Here T is the element type the caller receives, so value is a pointer to T; name, index and
// value are passed on unchecked.
#define OFXHOST_PROP_GET(fn, T)                                                                  \
    OfxStatus fn(OfxPropertySetHandle h, const char* name, int index, T* value)                 \
    {                                                                                            \
        return onSet(h, SuiteFunction::fn, [&](PropertySet& p) { return p.suiteGet<T>(name, index, value); }); \
    }
// count takes the place of index, and values must point to room for that many elements of T.
#define OFXHOST_PROP_GET_N(fn, T)                                                                \
    OfxStatus fn(OfxPropertySetHandle h, const char* name, int count, T* values)                \
    {                                                                                            \
        return onSet(h, SuiteFunction::fn, [&](PropertySet& p) { return p.suiteGetN<T>(name, count, values); }); \
    }

// Strings use const char* in the setters but char* in the getters, so suiteSet and suiteGet are
// instantiated for different types. Both must match the suite struct's signatures, or the table
// below does not compile.
OFXHOST_PROP_SET(propSetPointer, void*)
OFXHOST_PROP_SET(propSetString, const char*)
OFXHOST_PROP_SET(propSetDouble, double)
OFXHOST_PROP_SET(propSetInt, int)
OFXHOST_PROP_SET_N(propSetPointerN, void*)
OFXHOST_PROP_SET_N(propSetStringN, const char*)
OFXHOST_PROP_SET_N(propSetDoubleN, double)
OFXHOST_PROP_SET_N(propSetIntN, int)
OFXHOST_PROP_GET(propGetPointer, void*)
OFXHOST_PROP_GET(propGetString, char*)
OFXHOST_PROP_GET(propGetDouble, double)
OFXHOST_PROP_GET(propGetInt, int)
OFXHOST_PROP_GET_N(propGetPointerN, void*)
OFXHOST_PROP_GET_N(propGetStringN, char*)
OFXHOST_PROP_GET_N(propGetDoubleN, double)
OFXHOST_PROP_GET_N(propGetIntN, int)

#undef OFXHOST_PROP_SET
#undef OFXHOST_PROP_SET_N
#undef OFXHOST_PROP_GET
#undef OFXHOST_PROP_GET_N

OfxStatus propReset(OfxPropertySetHandle h, const char* name)
{
    return onSet(h, SuiteFunction::propReset, [&](PropertySet& p) { return p.suiteReset(name); });
}

OfxStatus propGetDimension(OfxPropertySetHandle h, const char* name, int* count)
{
    return onSet(h, SuiteFunction::propGetDimension, [&](PropertySet& p) { return p.suiteDimension(name, count); });
}

// The order must match the struct. A single getter and its N form, such as propGetInt and
// propGetIntN, have identical types, so swapping them would still compile.
constexpr OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,  propSetPointerN,  propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString, propGetDouble,  propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN, propReset,        propGetDimension,
};

}  // namespace

// The table has static storage, so a plug-in can keep its address between calls.
const OfxPropertySuiteV1& propertySuite() noexcept
{
    return kPropertySuite;
}

}  // namespace ofxhost
