/*
 * Stores named lists of int, double, string or pointer values and serves them through two sets of
 * members with different error styles. The C++ side replaces whole properties and throws on a bad
 * read; the suite side changes single values or leading runs, and reports argument, type and index
 * errors as a status. Slot maps each C type of the suite to its container, so one template body
 * handles all four types. Public members take mu_ themselves, shared for reading and exclusive for
 * writing, and each property keeps its initial values beside the current ones for suiteReset.
 */
#include "host/property_set.h"

#include <mutex>
#include <stdexcept>

namespace ofxhost {

namespace {

// How a C value type of the property suite is stored and handed out.
template <class T>
struct Slot;

// Ints, doubles and pointers are stored and returned unchanged, and any value is accepted.
template <>
struct Slot<int> {
    using Container = PropertySet::IntValues;
    static bool valid(int) { return true; }
    static int stored(int v) { return v; }
    static int out(int v) { return v; }
};

template <>
struct Slot<double> {
    using Container = PropertySet::DoubleValues;
    static bool valid(double) { return true; }
    static double stored(double v) { return v; }
    static double out(double v) { return v; }
};

template <>
struct Slot<void*> {
    using Container = PropertySet::PointerValues;
    static bool valid(void*) { return true; }
    static void* stored(void* v) { return v; }
    static void* out(void* v) { return v; }
};

// The writing half for strings, used by the suite setters: the text is copied into a std::string,
// so the caller's buffer may go away after the call. Null is refused first because a std::string
// cannot be built from it.
template <>
struct Slot<const char*> {
    using Container = PropertySet::StringValues;
    static bool valid(const char* v) { return v != nullptr; }
    static std::string stored(const char* v) { return v; }
};

// The reading half for strings. It shares its container with the writing half, so what was set as
// const char* is found again as char*.
template <>
struct Slot<char*> {
    using Container = PropertySet::StringValues;
    // The plug-in gets the host's own storage; it must not write through it.
    static char* out(const std::string& v) { return const_cast<char*>(v.c_str()); }
};

// Callers guarantee index <= values.size(). With values {4, 5}, index 2 appends a third value and
// index 1 replaces the 5.
template <class Container, class V>
void assignAt(Container& values, std::size_t index, V&& value)
{
    if (index == values.size()) {
        values.push_back(std::forward<V>(value));
    } else if (!(values[index] == value)) {
        // Equal values are left alone so strings handed out stay valid.
        values[index] = std::forward<V>(value);
    }
}

const char* typeName(const PropertySet::Values& v)
{
    // The order must match the alternatives of Values, since the variant's index picks the name.
    static constexpr const char* kNames[] = {"int", "double", "string", "pointer"};
    return kNames[v.index()];
}

[[noreturn]] void throwMissing(std::string_view name)
{
    throw std::out_of_range("property " + std::string(name) + " does not exist");
}

}  // namespace

PropertySet::PropertySet(SuiteControl* control) : HandleTag(kHandleKind), control_(control) {}

PropertySet::PropertySet(const PropertySet& other) : HandleTag(kHandleKind), control_(nullptr)
{
    // Only the source needs locking; no other thread can know the object under construction yet.
    std::shared_lock lock(other.mu_);
    props_ = other.props_;
}

// The two locks are taken one after the other, never together, so a = b and b = a on two threads
// cannot deadlock. The target keeps its own control_; only properties and initial values are
// replaced.
PropertySet& PropertySet::operator=(const PropertySet& other)
{
    if (this == &other) return *this;
    Map copy;
    {
        std::shared_lock lock(other.mu_);
        copy = other.props_;
    }
    std::unique_lock lock(mu_);
    props_ = std::move(copy);
    return *this;
}

// The initial values are recorded only when the property is created. After setInt(name, 1) and
// then setInt(name, 5), a reset brings back 1; if a later set changed the type, a reset brings
// back the first type as well.
void PropertySet::set(std::string_view name, Values values)
{
    std::unique_lock lock(mu_);
    auto it = props_.find(name);
    if (it == props_.end()) {
        // Copied before values is moved from, as both members of the new Property need the full
        // list.
        Values initial = values;
        props_.emplace(std::string(name), Property{std::move(values), std::move(initial)});
    } else {
        it->second.value = std::move(values);
    }
}

void PropertySet::setStrings(std::string_view name, const std::vector<std::string>& values)
{
    set(name, StringValues(values.begin(), values.end()));
}

// A missing name is ignored. The initial values go too, so a property set again later under this
// name starts with new ones.
void PropertySet::erase(std::string_view name)
{
    std::unique_lock lock(mu_);
    if (auto it = props_.find(name); it != props_.end()) props_.erase(it);
}

void PropertySet::clear()
{
    std::unique_lock lock(mu_);
    props_.clear();
}

bool PropertySet::has(std::string_view name) const
{
    std::shared_lock lock(mu_);
    return props_.find(name) != props_.end();
}

std::optional<PropType> PropertySet::type(std::string_view name) const
{
    std::shared_lock lock(mu_);
    auto it = props_.find(name);
    if (it == props_.end()) return std::nullopt;
    // Relies on PropType listing its members in the same order as the alternatives of Values;
    // adding or moving one means changing both, and kNames above.
    return static_cast<PropType>(it->second.value.index());
}

int PropertySet::dimension(std::string_view name) const
{
    std::shared_lock lock(mu_);
    auto it = props_.find(name);
    if (it == props_.end()) return 0;
    return std::visit([](const auto& v) { return static_cast<int>(v.size()); }, it->second.value);
}

// The sorted order comes from the map's keys. The list is a snapshot and may be out of date as
// soon as the lock is released.
std::vector<std::string> PropertySet::names() const
{
    std::shared_lock lock(mu_);
    std::vector<std::string> result;
    result.reserve(props_.size());
    for (const auto& entry : props_) result.push_back(entry.first);
    return result;
}

PropertySet::Values PropertySet::values(std::string_view name) const
{
    std::shared_lock lock(mu_);
    auto it = props_.find(name);
    if (it == props_.end()) throwMissing(name);
    return it->second.value;
}

// Takes no lock itself, since the callers already hold mu_ and a shared_mutex must not be locked
// twice by one thread. The reference is good only while that lock is held, so callers copy out of
// it before returning.
template <class Container>
const Container& PropertySet::typed(std::string_view name) const
{
    auto it = props_.find(name);
    if (it == props_.end()) throwMissing(name);
    const auto* values = std::get_if<Container>(&it->second.value);
    if (!values) {
        throw std::invalid_argument("property " + std::string(name) + " holds " + typeName(it->second.value) +
                                    " values");
    }
    return *values;
}

namespace {

// The plain auto return type makes this a copy, not a reference into the container, so the getters
// can release the lock as they return. With three values, indices 0 to 2 are accepted; -1 and 3
// throw.
template <class Container>
auto valueAt(const Container& values, std::string_view name, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= values.size()) {
        throw std::out_of_range("property " + std::string(name) + " has no index " + std::to_string(index));
    }
    return values[static_cast<std::size_t>(index)];
}

}  // namespace

int PropertySet::getInt(std::string_view name, int index) const
{
    std::shared_lock lock(mu_);
    return valueAt(typed<IntValues>(name), name, index);
}

double PropertySet::getDouble(std::string_view name, int index) const
{
    std::shared_lock lock(mu_);
    return valueAt(typed<DoubleValues>(name), name, index);
}

std::string PropertySet::getString(std::string_view name, int index) const
{
    std::shared_lock lock(mu_);
    return valueAt(typed<StringValues>(name), name, index);
}

void* PropertySet::getPointer(std::string_view name, int index) const
{
    std::shared_lock lock(mu_);
    return valueAt(typed<PointerValues>(name), name, index);
}

// Returned by value: the whole list is copied while the lock is held, so later writes do not
// affect it.
PropertySet::IntValues PropertySet::getInts(std::string_view name) const
{
    std::shared_lock lock(mu_);
    return typed<IntValues>(name);
}

PropertySet::DoubleValues PropertySet::getDoubles(std::string_view name) const
{
    std::shared_lock lock(mu_);
    return typed<DoubleValues>(name);
}

std::vector<std::string> PropertySet::getStrings(std::string_view name) const
{
    std::shared_lock lock(mu_);
    const auto& values = typed<StringValues>(name);
    // Strings are stored in a deque, so they are copied into the vector callers receive.
    return {values.begin(), values.end()};
}

// Arguments are checked before the lock is taken, and every error returns before anything is
// stored, so a failed call leaves the set unchanged.
template <class T>
OfxStatus PropertySet::suiteSet(const char* name, int index, T value)
{
    using S = Slot<T>;
    using Container = typename S::Container;
    if (!name) return kOfxStatErrUnknown;
    if (index < 0) return kOfxStatErrBadIndex;
    if (!S::valid(value)) return kOfxStatErrValue;
    std::unique_lock lock(mu_);
    auto it = props_.find(std::string_view(name));
    if (it == props_.end()) {
        // An unknown property counts as having no values, so index 0 is the only one that can
        // append.
        if (index != 0) return kOfxStatErrBadIndex;
        // The initial list is left empty but of the right type: resetting a property the plug-in
        // created leaves it existing with dimension 0, not removed.
        props_.emplace(name, Property{Container{S::stored(value)}, Container{}});
        return kOfxStatOK;
    }
    auto* values = std::get_if<Container>(&it->second.value);
    if (!values) return kOfxStatErrValue;
    // Greater than, not greater or equal: with three values, index 3 is the append position and
    // index 4 would leave a gap.
    if (static_cast<std::size_t>(index) > values->size()) return kOfxStatErrBadIndex;
    assignAt(*values, static_cast<std::size_t>(index), S::stored(value));
    return kOfxStatOK;
}

// Writes the values at indices 0 to count - 1. A count of 0 accepts a null array and still creates
// an unknown property, with no values.
template <class T>
OfxStatus PropertySet::suiteSetN(const char* name, int count, const T* values)
{
    using S = Slot<T>;
    using Container = typename S::Container;
    if (!name) return kOfxStatErrUnknown;
    if (count < 0) return kOfxStatErrBadIndex;
    if (count > 0 && !values) return kOfxStatErrValue;
    // All values are checked before any is stored, so a null string in the middle of the array
    // cannot leave the property half written.
    for (int i = 0; i < count; ++i) {
        if (!S::valid(values[i])) return kOfxStatErrValue;
    }
    std::unique_lock lock(mu_);
    auto it = props_.find(std::string_view(name));
    if (it == props_.end()) it = props_.emplace(name, Property{Container{}, Container{}}).first;
    auto* stored = std::get_if<Container>(&it->second.value);
    if (!stored) return kOfxStatErrValue;
    // Going upwards keeps i within the size, as each append makes room for the next. Setting {7,
    // 8, 9} over {1} replaces the 1, then appends 8 and 9.
    for (int i = 0; i < count; ++i) assignAt(*stored, static_cast<std::size_t>(i), S::stored(values[i]));
    return kOfxStatOK;
}

// The output is written only on success. For a string it receives a pointer into the stored value,
// not a copy the caller would have to free.
template <class T>
OfxStatus PropertySet::suiteGet(const char* name, int index, T* value) const
{
    using S = Slot<T>;
    if (!name) return kOfxStatErrUnknown;
    if (!value) return kOfxStatErrValue;
    std::shared_lock lock(mu_);
    auto it = props_.find(std::string_view(name));
    if (it == props_.end()) return kOfxStatErrUnknown;
    const auto* values = std::get_if<typename S::Container>(&it->second.value);
    if (!values) return kOfxStatErrValue;
    // The negative test comes first, because the cast to std::size_t would turn -1 into a huge
    // number.
    if (index < 0 || static_cast<std::size_t>(index) >= values->size()) return kOfxStatErrBadIndex;
    *value = S::out((*values)[static_cast<std::size_t>(index)]);
    return kOfxStatOK;
}

template <class T>
OfxStatus PropertySet::suiteGetN(const char* name, int count, T* out) const
{
    using S = Slot<T>;
    if (!name) return kOfxStatErrUnknown;
    if (count < 0) return kOfxStatErrBadIndex;
    if (count > 0 && !out) return kOfxStatErrValue;
    std::shared_lock lock(mu_);
    auto it = props_.find(std::string_view(name));
    if (it == props_.end()) return kOfxStatErrUnknown;
    const auto* values = std::get_if<typename S::Container>(&it->second.value);
    if (!values) return kOfxStatErrValue;
    // Asking for fewer values than exist is fine and yields the leading ones. Asking for more
    // fails before anything is written: with two values, a count of 3 leaves the caller's array
    // untouched.
    if (static_cast<std::size_t>(count) > values->size()) return kOfxStatErrBadIndex;
    for (int i = 0; i < count; ++i) out[i] = S::out((*values)[static_cast<std::size_t>(i)]);
    return kOfxStatOK;
}

OfxStatus PropertySet::suiteReset(const char* name)
{
    if (!name) return kOfxStatErrUnknown;
    std::unique_lock lock(mu_);
    auto it = props_.find(std::string_view(name));
    if (it == props_.end()) return kOfxStatErrUnknown;
    // Copied, not moved, so the property can be reset again later. The assignment brings back the
    // initial type and number of values together.
    it->second.value = it->second.initial;
    return kOfxStatOK;
}

// Unlike dimension(), which answers 0 for a missing property, this tells a missing one
// (kOfxStatErrUnknown) from one that exists without values.
OfxStatus PropertySet::suiteDimension(const char* name, int* count) const
{
    if (!name) return kOfxStatErrUnknown;
    if (!count) return kOfxStatErrValue;
    std::shared_lock lock(mu_);
    auto it = props_.find(std::string_view(name));
    if (it == props_.end()) return kOfxStatErrUnknown;
    *count = std::visit([](const auto& v) { return static_cast<int>(v.size()); }, it->second.value);
    return kOfxStatOK;
}

// The template bodies are visible only in this source file, so each type the suite uses has to be
// instantiated here or callers elsewhere would fail to link. Strings appear as const char* in the
// setters and char* in the getters, matching the two string Slots.
template OfxStatus PropertySet::suiteSet<int>(const char*, int, int);
template OfxStatus PropertySet::suiteSet<double>(const char*, int, double);
template OfxStatus PropertySet::suiteSet<const char*>(const char*, int, const char*);
template OfxStatus PropertySet::suiteSet<void*>(const char*, int, void*);
template OfxStatus PropertySet::suiteSetN<int>(const char*, int, const int*);
template OfxStatus PropertySet::suiteSetN<double>(const char*, int, const double*);
template OfxStatus PropertySet::suiteSetN<const char*>(const char*, int, const char* const*);
template OfxStatus PropertySet::suiteSetN<void*>(const char*, int, void* const*);
template OfxStatus PropertySet::suiteGet<int>(const char*, int, int*) const;
template OfxStatus PropertySet::suiteGet<double>(const char*, int, double*) const;
template OfxStatus PropertySet::suiteGet<char*>(const char*, int, char**) const;
template OfxStatus PropertySet::suiteGet<void*>(const char*, int, void**) const;
template OfxStatus PropertySet::suiteGetN<int>(const char*, int, int*) const;
template OfxStatus PropertySet::suiteGetN<double>(const char*, int, double*) const;
template OfxStatus PropertySet::suiteGetN<char*>(const char*, int, char**) const;
template OfxStatus PropertySet::suiteGetN<void*>(const char*, int, void**) const;

}  // namespace ofxhost
