// Typed, multi-valued OpenFX property sets. One class serves both sides: the
// host and tests build and inspect sets through the C++ members (which may
// force any type or value), plug-ins reach the same set through the property
// suite members (suiteSet, suiteGet, ...), which follow the standard's rules:
//   set at index == dimension appends, index < dimension replaces (so a
//   plug-in that describes twice leaves the same values), index > dimension
//   is kOfxStatErrBadIndex; a set of an unknown name creates the property with
//   the setter's type; get of an unknown name is kOfxStatErrUnknown; a type
//   mismatch is kOfxStatErrValue; an index outside the values is
//   kOfxStatErrBadIndex. Strings handed out stay valid until that value of the
//   property is replaced with a different string, erased or reset.
// A set may be read from several threads at once; writes take it exclusively.
#pragma once

#include "host/handle.h"
#include "openfx/ofx_api.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ofxhost {

class SuiteControl;
class PropertySet;

// A change a test applies to a property set the host built (in-arguments of
// an action, an image, ...) before the plug-in sees it.
using PropertyEdit = std::function<void(PropertySet&)>;

enum class PropType { Int, Double, String, Pointer };

class PropertySet : public HandleTag {
public:
    static constexpr HandleKind kHandleKind = HandleKind::PropertySet;

    using IntValues = std::vector<int>;
    using DoubleValues = std::vector<double>;
    // A deque, so appending a string never moves the ones already handed out.
    using StringValues = std::deque<std::string>;
    using PointerValues = std::vector<void*>;
    using Values = std::variant<IntValues, DoubleValues, StringValues, PointerValues>;

    // Suite calls on a set with a control are counted and can be made to fail.
    explicit PropertySet(SuiteControl* control = nullptr);
    // Copies carry the properties and their reset values, not the control:
    // a copy belongs to no host.
    PropertySet(const PropertySet& other);
    PropertySet& operator=(const PropertySet& other);

    OfxPropertySetHandle handle() noexcept { return toHandle<OfxPropertySetHandle>(this); }
    static PropertySet* fromHandle(OfxPropertySetHandle handle) noexcept
    {
        return ofxhost::fromHandle<PropertySet>(handle);
    }
    SuiteControl* control() const noexcept { return control_; }

    // ---- Host and test side. Setters replace the whole property, type
    // included, creating it if needed; the values a property is created with
    // are what propReset restores. Getters throw std::out_of_range for a
    // missing property or index and std::invalid_argument for another type.
    void set(std::string_view name, Values values);
    void setInt(std::string_view name, int value) { set(name, IntValues{value}); }
    void setInts(std::string_view name, IntValues values) { set(name, std::move(values)); }
    void setDouble(std::string_view name, double value) { set(name, DoubleValues{value}); }
    void setDoubles(std::string_view name, DoubleValues values) { set(name, std::move(values)); }
    void setString(std::string_view name, std::string_view value) { set(name, StringValues{std::string(value)}); }
    void setStrings(std::string_view name, const std::vector<std::string>& values);
    void setPointer(std::string_view name, void* value) { set(name, PointerValues{value}); }
    void erase(std::string_view name);
    void clear();

    bool has(std::string_view name) const;
    std::optional<PropType> type(std::string_view name) const;
    // Number of values; 0 for a missing property.
    int dimension(std::string_view name) const;
    // Sorted names of all properties.
    std::vector<std::string> names() const;
    Values values(std::string_view name) const;

    int getInt(std::string_view name, int index = 0) const;
    double getDouble(std::string_view name, int index = 0) const;
    std::string getString(std::string_view name, int index = 0) const;
    void* getPointer(std::string_view name, int index = 0) const;
    IntValues getInts(std::string_view name) const;
    DoubleValues getDoubles(std::string_view name) const;
    std::vector<std::string> getStrings(std::string_view name) const;

    // ---- Plug-in side: the property suite's semantics and statuses.
    // T is int, double, const char* or void* for sets; int, double, char* or
    // void* for gets.
    template <class T>
    OfxStatus suiteSet(const char* name, int index, T value);
    template <class T>
    OfxStatus suiteSetN(const char* name, int count, const T* values);
    template <class T>
    OfxStatus suiteGet(const char* name, int index, T* value) const;
    template <class T>
    OfxStatus suiteGetN(const char* name, int count, T* values) const;
    OfxStatus suiteReset(const char* name);
    OfxStatus suiteDimension(const char* name, int* count) const;

private:
    struct Property {
        Values value;
        Values initial;
    };
    using Map = std::map<std::string, Property, std::less<>>;

    template <class Container>
    const Container& typed(std::string_view name) const;  // caller holds the lock

    SuiteControl* control_;
    mutable std::shared_mutex mu_;
    Map props_;
};

}  // namespace ofxhost
