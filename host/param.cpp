/*
 * Stores each parameter value as an int vector, a double vector or a string, and moves it between
 * C++ callers and the variadic suite calls. A fixed table turns the type string into a kind and a
 * dimension, which decide the property defaults, the shape of the value and how many arguments a
 * suite call reads. The default in a descriptor's properties becomes the constant of an instance.
 * Values from C++ pass through checked() before they are stored; suite values are built to shape
 * from the argument list. One shared mutex guards the constant and the keys, and reads at a time
 * resolve through at().
 */
#include "host/param.h"

#include "host/action_context.h"

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace ofxhost {

namespace {

// The dimension is the number of entries in a value, and 0 for the kinds that hold none.
struct TypeInfo {
    const char* type;
    ParamKind kind;
    int dimension;
};

// A type without a row here is unknown to the host. The array extent must equal the number of
// rows: a surplus element would have a null type, which the comparison in typeInfo() would read
// through.
constexpr std::array<TypeInfo, 16> kTypes = {{
    {kOfxParamTypeInteger, ParamKind::Int, 1},
    {kOfxParamTypeInteger2D, ParamKind::Int, 2},
    {kOfxParamTypeInteger3D, ParamKind::Int, 3},
    {kOfxParamTypeChoice, ParamKind::Int, 1},
    {kOfxParamTypeBoolean, ParamKind::Int, 1},
    {kOfxParamTypeDouble, ParamKind::Double, 1},
    {kOfxParamTypeDouble2D, ParamKind::Double, 2},
    {kOfxParamTypeDouble3D, ParamKind::Double, 3},
    {kOfxParamTypeRGB, ParamKind::Double, 3},
    {kOfxParamTypeRGBA, ParamKind::Double, 4},
    {kOfxParamTypeString, ParamKind::String, 1},
    {kOfxParamTypeCustom, ParamKind::String, 1},
    {kOfxParamTypeGroup, ParamKind::None, 0},
    {kOfxParamTypePushButton, ParamKind::None, 0},
    {kOfxParamTypePage, ParamKind::None, 0},
    {kOfxParamTypeParametric, ParamKind::None, 0},
}};

// Compares the text and not the pointer, so a plug-in's own copy of a type string matches. The
// result points into the static table and stays valid; an unknown type gives null.
const TypeInfo* typeInfo(std::string_view type) noexcept
{
    for (const TypeInfo& info : kTypes) {
        if (type == info.type) return &info;
    }
    return nullptr;
}

// Numeric ranges exist on the plain integer and double params, not on
// choices, booleans or colours.
bool hasRange(std::string_view type)
{
    return type == kOfxParamTypeInteger || type == kOfxParamTypeInteger2D || type == kOfxParamTypeInteger3D ||
           type == kOfxParamTypeDouble || type == kOfxParamTypeDouble2D || type == kOfxParamTypeDouble3D;
}

// The standard's descriptor properties with their default values, typed, so
// a plug-in setting one with the wrong type gets kOfxStatErrValue as from
// any host.
void describeDefaults(PropertySet& p, const TypeInfo& info, const std::string& name)
{
    // The name fills in for the script name and the three labels until the plug-in sets its own.
    p.setString(kOfxPropType, kOfxTypeParameter);
    p.setString(kOfxPropName, name);
    p.setString(kOfxParamPropType, info.type);
    p.setString(kOfxParamPropScriptName, name);
    p.setString(kOfxPropLabel, name);
    p.setString(kOfxPropShortLabel, name);
    p.setString(kOfxPropLongLabel, name);
    p.setString(kOfxParamPropHint, "");
    p.setString(kOfxParamPropParent, "");
    p.setInt(kOfxParamPropSecret, 0);
    p.setInt(kOfxParamPropEnabled, 1);
    p.setInt(kOfxParamPropEvaluateOnChange, 1);
    p.setInt(kOfxParamPropCanUndo, 1);

    // Defaults and ranges get one entry per component: an RGBA default is four zeros, and a 2D
    // integer range has two minimums and two maximums.
    const auto dim = static_cast<std::size_t>(info.dimension);
    const bool ranged = hasRange(info.type);
    switch (info.kind) {
    case ParamKind::Int:
        p.setInts(kOfxParamPropDefault, PropertySet::IntValues(dim, 0));
        if (ranged) {
            // The whole range of the type means that no limit has been set.
            p.setInts(kOfxParamPropMin, PropertySet::IntValues(dim, INT_MIN));
            p.setInts(kOfxParamPropMax, PropertySet::IntValues(dim, INT_MAX));
            p.setInts(kOfxParamPropDisplayMin, PropertySet::IntValues(dim, INT_MIN));
            p.setInts(kOfxParamPropDisplayMax, PropertySet::IntValues(dim, INT_MAX));
        }
        break;
    case ParamKind::Double:
        p.setDoubles(kOfxParamPropDefault, PropertySet::DoubleValues(dim, 0.0));
        if (ranged) {
            // The lowest double is -DBL_MAX; DBL_MIN is the smallest positive normal number and
            // would shut out zero and the negatives.
            p.setDoubles(kOfxParamPropMin, PropertySet::DoubleValues(dim, -DBL_MAX));
            p.setDoubles(kOfxParamPropMax, PropertySet::DoubleValues(dim, DBL_MAX));
            p.setDoubles(kOfxParamPropDisplayMin, PropertySet::DoubleValues(dim, -DBL_MAX));
            p.setDoubles(kOfxParamPropDisplayMax, PropertySet::DoubleValues(dim, DBL_MAX));
            p.setString(kOfxParamPropDoubleType, kOfxParamDoubleTypePlain);
            p.setDouble(kOfxParamPropIncrement, 1.0);
            p.setInt(kOfxParamPropDigits, 2);
        }
        break;
    case ParamKind::String:
        p.setString(kOfxParamPropDefault, "");
        if (std::string_view(info.type) == kOfxParamTypeString) {
            p.setString(kOfxParamPropStringMode, kOfxParamStringIsSingleLine);
        }
        break;
    case ParamKind::None: break;
    }
    // A choice starts without options, so its default of 0 selects nothing until the plug-in adds
    // some.
    if (std::string_view(info.type) == kOfxParamTypeChoice) p.set(kOfxParamPropChoiceOption, PropertySet::StringValues{});
    if (std::string_view(info.type) == kOfxParamTypeGroup) p.setInt(kOfxParamPropGroupOpen, 1);
}

}  // namespace

bool Param::knownType(std::string_view type) noexcept
{
    return typeInfo(type) != nullptr;
}

// Leaves constant_ as monostate: a descriptor carries its default as a property, and the instance
// constructor turns it into a value.
Param::Param(SuiteControl* control, std::string_view type, std::string_view name)
    : HandleTag(kHandleKind), control_(control), type_(type), name_(name), props_(control)
{
    const TypeInfo* info = typeInfo(type);
    if (!info) throw std::invalid_argument("unknown parameter type " + type_);
    kind_ = info->kind;
    dimension_ = info->dimension;
    describeDefaults(props_, *info, name_);
}

// Copies the type, shape and properties but no keys, so an instance starts with its constant
// alone.
Param::Param(SuiteControl* control, const Param& descriptor)
    : HandleTag(kHandleKind),
      control_(control),
      type_(descriptor.type_),
      name_(descriptor.name_),
      kind_(descriptor.kind_),
      dimension_(descriptor.dimension_),
      props_(control)
{
    props_ = descriptor.props_;
    // Must follow the assignment above, which brings the descriptor's kOfxTypeParameter along.
    props_.setString(kOfxPropType, kOfxTypeParameterInstance);
    // Reads the copied properties, so it has to come after them. The default is taken once, here.
    constant_ = defaultValue();
}

// Accepts whatever the plug-in left in the property and still returns one entry per dimension, as
// suiteGet() needs. Missing entries stay zero and surplus ones are dropped: an RGBA default of
// 0.5, 0.25 becomes 0.5, 0.25, 0, 0. A default of an unusable type gives zeros or an empty string.
ParamValue Param::defaultValue() const
{
    const auto dim = static_cast<std::size_t>(dimension_);
    switch (kind_) {
    case ParamKind::None: return std::monostate{};
    case ParamKind::String: {
        const bool usable =
            props_.type(kOfxParamPropDefault) == PropType::String && props_.dimension(kOfxParamPropDefault) > 0;
        return usable ? props_.getString(kOfxParamPropDefault) : std::string();
    }
    case ParamKind::Int: {
        std::vector<int> result(dim, 0);
        if (props_.type(kOfxParamPropDefault) == PropType::Int) {
            const auto values = props_.getInts(kOfxParamPropDefault);
            for (std::size_t i = 0; i < dim && i < values.size(); ++i) result[i] = values[i];
        }
        return result;
    }
    case ParamKind::Double: {
        std::vector<double> result(dim, 0.0);
        const auto type = props_.type(kOfxParamPropDefault);
        if (type == PropType::Double) {
            const auto values = props_.getDoubles(kOfxParamPropDefault);
            for (std::size_t i = 0; i < dim && i < values.size(); ++i) result[i] = values[i];
        } else if (type == PropType::Int) {
            // Integer defaults on a double param are widened, so 1, 2 becomes 1.0, 2.0. The Int
            // case above has no counterpart for doubles, which would lose their fraction.
            const auto values = props_.getInts(kOfxParamPropDefault);
            for (std::size_t i = 0; i < dim && i < values.size(); ++i) result[i] = values[i];
        }
        return result;
    }
    }
    return std::monostate{};
}

// Returns the value in the form the param stores, or throws. The entry count must match exactly: a
// single number is not spread over a 3D param. The minimum and maximum properties are not
// consulted, so a value outside them is stored as given.
ParamValue Param::checked(ParamValue value) const
{
    const auto dim = static_cast<std::size_t>(dimension_);
    const auto mismatch = [&](const char* what) {
        return std::invalid_argument("param " + name_ + " (" + type_ + ") " + what);
    };
    switch (kind_) {
    case ParamKind::None: throw mismatch("holds no value");
    case ParamKind::String:
        if (!std::holds_alternative<std::string>(value)) throw mismatch("holds a string");
        return value;
    case ParamKind::Int:
        if (const auto* v = std::get_if<std::vector<int>>(&value); v && v->size() == dim) return value;
        throw mismatch("needs one int per dimension");
    case ParamKind::Double:
        if (const auto* v = std::get_if<std::vector<double>>(&value); v && v->size() == dim) return value;
        // Ints widen to doubles here, so later reads find a double vector whichever of the two the
        // caller passed.
        if (const auto* v = std::get_if<std::vector<int>>(&value); v && v->size() == dim) {
            return std::vector<double>(v->begin(), v->end());
        }
        throw mismatch("needs one number per dimension");
    }
    throw mismatch("has an unknown kind");
}

// Checks before locking, so a bad value throws with the old one still in place. Keys are left
// alone and win from their time on: with a key at 10, a new constant shows at time 5 but not at 10
// or later.
void Param::set(ParamValue value)
{
    ParamValue v = checked(std::move(value));
    std::unique_lock lock(mu_);
    constant_ = std::move(v);
}

void Param::setKeyValue(double time, ParamValue value)
{
    ParamValue v = checked(std::move(value));
    std::unique_lock lock(mu_);
    // A key at exactly this time is replaced; otherwise a new one is inserted in time order.
    keys_[time] = std::move(v);
}

void Param::clearKeys()
{
    std::unique_lock lock(mu_);
    keys_.clear();
}

std::size_t Param::keyCount() const
{
    std::shared_lock lock(mu_);
    return keys_.size();
}

// upper_bound finds the first key after the time, so the one before it is the latest key at or
// before. With keys at 10 and 20, time 15 gives the key at 10, time 20 the key at 20, and time 5
// the constant. The reference points into the stored data and holds only while the lock does.
const ParamValue& Param::at(double time) const
{
    auto it = keys_.upper_bound(time);
    if (it == keys_.begin()) return constant_;
    return std::prev(it)->second;
}

ParamValue Param::value(double time) const
{
    std::shared_lock lock(mu_);
    // The copy is made before the lock is released, so the caller's value is unaffected by later
    // writes.
    return at(time);
}

ParamValue Param::constantValue() const
{
    std::shared_lock lock(mu_);
    return constant_;
}

namespace {

// Returns a reference into its argument. The callers pass the temporary from value(), which lives
// to the end of the full expression, so the entry must be copied out in that same statement.
template <class T>
const T& entry(const ParamValue& value, const std::string& name)
{
    const auto* v = std::get_if<T>(&value);
    if (!v) throw std::invalid_argument("param " + name + " holds another kind of value");
    return *v;
}

}  // namespace

// An index past the dimension throws std::out_of_range, and so does a negative one, since the cast
// makes it huge.
int Param::intValue(double time, int index) const
{
    return entry<std::vector<int>>(value(time), name_).at(static_cast<std::size_t>(index));
}

double Param::doubleValue(double time, int index) const
{
    return entry<std::vector<double>>(value(time), name_).at(static_cast<std::size_t>(index));
}

std::string Param::stringValue(double time) const
{
    return entry<std::string>(value(time), name_);
}

// The argument list carries no count, so the plug-in must pass one pointer per entry, such as four
// double pointers for RGBA.
OfxStatus Param::suiteGet(std::optional<double> time, std::va_list args) const
{
    if (kind_ == ParamKind::None) return kOfxStatErrUnsupported;
    if (!time) {
        // A call without a time reads at the time of the running action. Outside an action the
        // constant is returned, even when keys exist.
        if (const ActionContext* action = ActionScope::current()) time = action->time;
    }
    // Held until the results are written, because v refers to the stored value and is not a copy.
    std::shared_lock lock(mu_);
    const ParamValue& v = time ? at(*time) : constant_;
    switch (kind_) {
    case ParamKind::Int:
        for (int value : std::get<std::vector<int>>(v)) {
            int* out = va_arg(args, int*);
            // Entries before the null pointer have already been written by then.
            if (!out) return kOfxStatErrValue;
            *out = value;
        }
        return kOfxStatOK;
    case ParamKind::Double:
        for (double value : std::get<std::vector<double>>(v)) {
            double* out = va_arg(args, double*);
            if (!out) return kOfxStatErrValue;
            *out = value;
        }
        return kOfxStatOK;
    case ParamKind::String: {
        char** out = va_arg(args, char**);
        if (!out) return kOfxStatErrValue;
        // Host-owned: valid until the value it came from changes.
        *out = const_cast<char*>(std::get<std::string>(v).c_str());
        return kOfxStatOK;
    }
    case ParamKind::None: break;
    }
    return kOfxStatErrUnsupported;
}

// Collects the whole value before locking, so a refused argument changes nothing. Without a time
// it writes the constant, even during an action, whereas suiteGet() then reads at the action's
// time.
OfxStatus Param::suiteSet(std::optional<double> time, std::va_list args)
{
    ParamValue value;
    const auto dim = static_cast<std::size_t>(dimension_);
    switch (kind_) {
    case ParamKind::None: return kOfxStatErrUnsupported;
    case ParamKind::Int: {
        std::vector<int> v(dim);
        for (int& x : v) x = va_arg(args, int);
        value = std::move(v);
        break;
    }
    case ParamKind::Double: {
        std::vector<double> v(dim);
        // A float passed through variadic arguments arrives promoted to double, so this reads
        // both.
        for (double& x : v) x = va_arg(args, double);
        value = std::move(v);
        break;
    }
    case ParamKind::String: {
        const char* s = va_arg(args, const char*);
        if (!s) return kOfxStatErrValue;
        // Copied, so the plug-in may reuse its buffer after the call.
        value = std::string(s);
        break;
    }
    }
    std::unique_lock lock(mu_);
    if (time) {
        keys_[*time] = std::move(value);
    } else {
        constant_ = std::move(value);
    }
    return kOfxStatOK;
}

OfxStatus Param::suiteNumKeys(unsigned int* count) const
{
    if (!count) return kOfxStatErrValue;
    std::shared_lock lock(mu_);
    *count = static_cast<unsigned int>(keys_.size());
    return kOfxStatOK;
}

// Keys count from 0 in time order, whatever the order they were set in. The map is walked from its
// start, so the cost grows with nth.
OfxStatus Param::suiteKeyTime(unsigned int nth, double* time) const
{
    if (!time) return kOfxStatErrValue;
    std::shared_lock lock(mu_);
    if (nth >= keys_.size()) return kOfxStatErrBadIndex;
    *time = std::next(keys_.begin(), nth)->first;
    return kOfxStatOK;
}

// Direction 0 wants a key at exactly this time, a negative one the last key before it and a
// positive one the first key after it. With keys at 10, 20 and 30, time 20 gives index 1, 0 or 2;
// time 15 fails for 0 and gives 0 or 1 for the others. On failure the index is not written.
OfxStatus Param::suiteKeyIndex(double time, int direction, int* index) const
{
    if (!index) return kOfxStatErrValue;
    std::shared_lock lock(mu_);
    auto it = keys_.end();
    if (direction == 0) {
        it = keys_.find(time);
    } else if (direction < 0) {
        auto next = keys_.lower_bound(time);
        // If no key lies before the time, it stays at end(), which means not found.
        if (next != keys_.begin()) it = std::prev(next);
    } else {
        it = keys_.upper_bound(time);
    }
    if (it == keys_.end()) return kOfxStatFailed;
    *index = static_cast<int>(std::distance(keys_.begin(), it));
    return kOfxStatOK;
}

// Matches the time exactly. Once the key is gone, its stretch of time falls back to the key before
// it, or to the constant.
OfxStatus Param::suiteDeleteKey(double time)
{
    std::unique_lock lock(mu_);
    return keys_.erase(time) > 0 ? kOfxStatOK : kOfxStatErrBadIndex;
}

OfxStatus Param::suiteDeleteAllKeys()
{
    std::unique_lock lock(mu_);
    keys_.clear();
    return kOfxStatOK;
}

}  // namespace ofxhost
