// One parameter: its type, its property set and, for valued types, its value.
// A value is a constant plus optional keys per time; at time t the value is
// the key at t, else the nearest earlier key, else the constant. Integer,
// Choice and Boolean params (and the 2D/3D integer ones) hold ints; Double,
// 2D/3D double, RGB and RGBA hold doubles; String and Custom hold a string;
// Group, PushButton, Page and Parametric hold none.
#pragma once

#include "host/handle.h"
#include "host/property_set.h"
#include "openfx/ofx_api.h"

#include <cstdarg>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ofxhost {

class SuiteControl;

enum class ParamKind { None, Int, Double, String };

using ParamValue = std::variant<std::monostate, std::vector<int>, std::vector<double>, std::string>;

class Param : public HandleTag {
public:
    static constexpr HandleKind kHandleKind = HandleKind::Param;

    // Whether the host can define a param of this "OfxParamType..." string.
    static bool knownType(std::string_view type) noexcept;

    // A descriptor param with the standard properties and their defaults.
    // Throws std::invalid_argument for an unknown type.
    Param(SuiteControl* control, std::string_view type, std::string_view name);
    // An instance param: the descriptor's properties, and its value taken
    // from "OfxParamPropDefault".
    Param(SuiteControl* control, const Param& descriptor);
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    OfxParamHandle handle() noexcept { return toHandle<OfxParamHandle>(this); }
    static Param* fromHandle(OfxParamHandle handle) noexcept { return ofxhost::fromHandle<Param>(handle); }
    SuiteControl* control() const noexcept { return control_; }

    const std::string& name() const noexcept { return name_; }
    const std::string& type() const noexcept { return type_; }
    ParamKind kind() const noexcept { return kind_; }
    int dimension() const noexcept { return dimension_; }
    PropertySet& properties() noexcept { return props_; }
    const PropertySet& properties() const noexcept { return props_; }

    // ---- Values from the caller. A value must match the param: ints for
    // int params, doubles or ints for double params, a string for string
    // params, one entry per dimension; otherwise std::invalid_argument.
    void set(ParamValue value);
    void set(int value) { set(ParamValue{std::vector<int>{value}}); }
    void set(bool value) { set(ParamValue{std::vector<int>{value ? 1 : 0}}); }
    void set(double value) { set(ParamValue{std::vector<double>{value}}); }
    void set(const char* value) { set(ParamValue{std::string(value)}); }
    void set(const std::string& value) { set(ParamValue{value}); }
    void set(std::vector<int> values) { set(ParamValue{std::move(values)}); }
    void set(std::vector<double> values) { set(ParamValue{std::move(values)}); }
    template <class V>
    void setKey(double time, V&& value)
    {
        setKeyValue(time, toValue(std::forward<V>(value)));
    }
    void clearKeys();
    std::size_t keyCount() const;

    ParamValue value(double time) const;
    ParamValue constantValue() const;
    // One entry of the value at `time`; std::invalid_argument for another kind.
    int intValue(double time = 0.0, int index = 0) const;
    double doubleValue(double time = 0.0, int index = 0) const;
    std::string stringValue(double time = 0.0) const;

    // ---- Plug-in side: the parameter suite's value functions. `time`
    // empty means paramGetValue / paramSetValue.
    OfxStatus suiteGet(std::optional<double> time, std::va_list args) const;
    OfxStatus suiteSet(std::optional<double> time, std::va_list args);
    OfxStatus suiteNumKeys(unsigned int* count) const;
    OfxStatus suiteKeyTime(unsigned int nth, double* time) const;
    OfxStatus suiteKeyIndex(double time, int direction, int* index) const;
    OfxStatus suiteDeleteKey(double time);
    OfxStatus suiteDeleteAllKeys();

private:
    static ParamValue toValue(ParamValue v) { return v; }
    static ParamValue toValue(int v) { return std::vector<int>{v}; }
    static ParamValue toValue(bool v) { return std::vector<int>{v ? 1 : 0}; }
    static ParamValue toValue(double v) { return std::vector<double>{v}; }
    static ParamValue toValue(const char* v) { return std::string(v); }
    static ParamValue toValue(const std::string& v) { return v; }
    static ParamValue toValue(std::vector<int> v) { return v; }
    static ParamValue toValue(std::vector<double> v) { return v; }

    void setKeyValue(double time, ParamValue value);
    ParamValue checked(ParamValue value) const;
    const ParamValue& at(double time) const;  // caller holds the lock
    ParamValue defaultValue() const;

    SuiteControl* control_;
    std::string type_;
    std::string name_;
    ParamKind kind_;
    int dimension_;
    PropertySet props_;
    mutable std::shared_mutex mu_;
    ParamValue constant_;
    std::map<double, ParamValue> keys_;
};

}  // namespace ofxhost
