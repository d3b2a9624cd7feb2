/*
 * Turns NAME=VALUE texts into typed parameter settings, checked against a plug-in's parameter
 * description, and prints that description as a listing. resolveSetting splits a text, finds the
 * parameter and picks a resolver by its type, so a bad name or value throws before applySettings
 * touches an instance. Settings stay an ordered list in which a name may recur: applying them in
 * order lets the last one win, and choiceIndex and stringValue look values up by the same rule,
 * falling back to the described default. Nothing here keeps state between calls.
 */
#include "tools/halvorn_render/param_settings.h"

#include "lut/cube_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace halvorn_render {

namespace {

using ofxhost::ParamKind;

// Without a precision, to_chars gives the shortest text that reads back as the same double,
// whatever the locale: 0.1 comes out as "0.1", where std::to_string would give "0.100000".
std::string formatNumber(double v)
{
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc{} ? std::string(buf, ptr) : std::to_string(v);
}

std::string quoted(std::string_view s)
{
    std::string out(1, '"');
    out.append(s);
    out += '"';
    return out;
}

// "OfxParamTypeDouble" becomes "double"; a type without the prefix is only lowercased.
std::string shortType(const std::string& type)
{
    std::string_view t = type;
    constexpr std::string_view prefix = "OfxParamType";
    if (t.substr(0, prefix.size()) == prefix) t.remove_prefix(prefix.size());
    std::string out(t);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool hasValue(const ofxhost::Param& p)
{
    return p.kind() != ParamKind::None;
}

// Empty for a parameter without menu entries, so callers can loop over the result without checking
// the type first.
std::vector<std::string> options(const ofxhost::Param& p)
{
    const ofxhost::PropertySet& props = p.properties();
    return props.has(kOfxParamPropChoiceOption) ? props.getStrings(kOfxParamPropChoiceOption)
                                                : std::vector<std::string>{};
}

// Numbers the entries from 0, as in 0 "Off", 1 "Warm"; these are the same indices resolveChoice
// accepts.
std::string menuText(const std::vector<std::string>& labels)
{
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        out += i ? ", " : "";
        out += std::to_string(i) + " " + quoted(labels[i]);
    }
    return out;
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Succeeds only if the number uses up the whole text: as an int, "12" parses, while "12px" and
// "1.5" stop early and fail. from_chars also refuses leading spaces, a leading "+" and values that
// overflow T.
template <class T>
bool parseWhole(std::string_view text, T& v)
{
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc{} && ptr == text.data() + text.size() && !text.empty();
}

// Finds a parameter that can hold a value, or throws with the names of those that can. The
// reference points into the description, which must outlive its use.
const ofxhost::Param& describedParam(const ofxhost::ParamSet& description, std::string_view name)
{
    if (const ofxhost::Param* p = description.find(name); p && hasValue(*p)) return *p;
    std::string valid;
    for (const std::string& n : description.names()) {
        if (!hasValue(description.param(n))) continue;
        valid += valid.empty() ? "" : ", ";
        valid += n;
    }
    // Tells a name that exists but holds no value from one that is not described at all, so the
    // message fits the mistake.
    const bool known = description.find(name) != nullptr;
    throw std::invalid_argument(
        (known ? "parameter " + quoted(name) + " has no value to set" : "unknown parameter " + quoted(name)) +
        "; the parameters are: " + valid + " (see --list)");
}

// Tries an exact label, then an index, then a label in any case. The order matters when labels
// look like numbers: with the entries "Off", "2", "10", the text "2" picks index 1 by its label,
// not index 2.
int resolveChoice(const ofxhost::Param& p, std::string_view text)
{
    const std::vector<std::string> labels = options(p);
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == text) return static_cast<int>(i);
    int index = 0;
    if (parseWhole(text, index) && index >= 0 && static_cast<std::size_t>(index) < labels.size()) return index;
    // If several labels differ only in case, the first one wins here; an exact spelling has
    // already been matched above.
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (sameIgnoringCase(labels[i], text)) return static_cast<int>(i);
    throw std::invalid_argument(p.name() + ": no menu entry " + quoted(text) +
                                "; the entries are: " + menuText(labels));
}

double resolveDouble(const ofxhost::Param& p, std::string_view text)
{
    double v = 0.0;
    // from_chars accepts "inf" and "nan", hence the isfinite test. A NaN would also slip through
    // the range check below, as both of its comparisons would be false.
    if (!parseWhole(text, v) || !std::isfinite(v))
        throw std::invalid_argument(p.name() + ": " + quoted(text) + " is not a number");
    const ofxhost::PropertySet& props = p.properties();
    // The limits apply only when both are described, and both ends are allowed: with 0 to 1, "1"
    // passes and "1.01" throws.
    if (props.has(kOfxParamPropMin) && props.has(kOfxParamPropMax)) {
        const double lo = props.getDouble(kOfxParamPropMin), hi = props.getDouble(kOfxParamPropMax);
        if (v < lo || v > hi)
            throw std::invalid_argument(p.name() + ": " + std::string(text) + " is outside the range " +
                                        formatNumber(lo) + " to " + formatNumber(hi));
    }
    return v;
}

int resolveInt(const ofxhost::Param& p, std::string_view text)
{
    // Booleans take these words in any case and return before the number parsing, so "2" is an
    // error here rather than a true value.
    if (p.type() == kOfxParamTypeBoolean) {
        for (std::string_view t : {"1", "true", "on", "yes"})
            if (sameIgnoringCase(text, t)) return 1;
        for (std::string_view f : {"0", "false", "off", "no"})
            if (sameIgnoringCase(text, f)) return 0;
        throw std::invalid_argument(p.name() + ": " + quoted(text) + " is not one of true, false, 1, 0");
    }
    int v = 0;
    if (!parseWhole(text, v)) throw std::invalid_argument(p.name() + ": " + quoted(text) + " is not a whole number");
    const ofxhost::PropertySet& props = p.properties();
    if (props.has(kOfxParamPropMin) && props.has(kOfxParamPropMax)) {
        const int lo = props.getInt(kOfxParamPropMin), hi = props.getInt(kOfxParamPropMax);
        if (v < lo || v > hi)
            throw std::invalid_argument(p.name() + ": " + std::string(text) + " is outside the range " +
                                        std::to_string(lo) + " to " + std::to_string(hi));
    }
    return v;
}

// Scans to the end instead of stopping at the first match, because a later setting of the same
// name overrides an earlier one.
const ParamSetting* lastSetting(const ParamSettings& settings, std::string_view name)
{
    const ParamSetting* found = nullptr;
    for (const ParamSetting& s : settings)
        if (s.name == name) found = &s;
    return found;
}

// The text follows the stored type of the default, with several values separated by spaces.
std::string defaultText(const ofxhost::Param& p)
{
    const ofxhost::PropertySet& props = p.properties();
    if (!props.has(kOfxParamPropDefault)) return "";
    switch (*props.type(kOfxParamPropDefault)) {
    case ofxhost::PropType::Int: {
        std::string out;
        for (int v : props.getInts(kOfxParamPropDefault)) out.append(out.empty() ? "" : " ").append(std::to_string(v));
        // A choice shows its label after the index, such as 1 "Warm"; an index outside the menu is
        // shown alone.
        if (p.type() == kOfxParamTypeChoice) {
            const std::vector<std::string> labels = options(p);
            const int i = props.getInt(kOfxParamPropDefault);
            if (i >= 0 && static_cast<std::size_t>(i) < labels.size()) out.append(" ").append(quoted(labels[i]));
        }
        return out;
    }
    case ofxhost::PropType::Double: {
        std::string out;
        for (double v : props.getDoubles(kOfxParamPropDefault))
            out.append(out.empty() ? "" : " ").append(formatNumber(v));
        return out;
    }
    case ofxhost::PropType::String: return quoted(props.getString(kOfxParamPropDefault));
    case ofxhost::PropType::Pointer: return "";
    }
    return "";
}

// Empty unless both ends are present and numeric. The type of the lower end decides how both are
// read.
std::string rangeText(const ofxhost::PropertySet& props, const char* lo, const char* hi)
{
    if (!props.has(lo) || !props.has(hi)) return "";
    if (props.type(lo) == ofxhost::PropType::Double)
        return formatNumber(props.getDouble(lo)) + " to " + formatNumber(props.getDouble(hi));
    if (props.type(lo) == ofxhost::PropType::Int)
        return std::to_string(props.getInt(lo)) + " to " + std::to_string(props.getInt(hi));
    return "";
}

}  // namespace

ParamSetting resolveSetting(const ofxhost::ParamSet& description, std::string_view assignment)
{
    // Only the first "=" splits, so a value may contain more of them: "a=b=c" sets a to "b=c". An
    // empty value gets through here and is left to the resolvers; a string parameter accepts it.
    const std::size_t eq = assignment.find('=');
    if (eq == std::string_view::npos || eq == 0) throw std::invalid_argument(quoted(assignment) + " is not NAME=VALUE");
    const std::string_view name = assignment.substr(0, eq);
    const std::string_view text = assignment.substr(eq + 1);
    const ofxhost::Param& p = describedParam(description, name);
    ParamSetting s{std::string(name), {}};
    // Choices go first so that their text is looked up in the menu instead of being parsed as a
    // plain number. Strings come before the dimension test, which then turns away multi-value
    // parameters; what remains is one double or one integer, booleans included.
    if (p.type() == kOfxParamTypeChoice) {
        s.value = std::vector<int>{resolveChoice(p, text)};
    } else if (p.kind() == ParamKind::String) {
        s.value = std::string(text);
    } else if (p.dimension() != 1) {
        throw std::invalid_argument(p.name() + ": parameters of type " + shortType(p.type()) +
                                    " cannot be set from the command line");
    } else if (p.kind() == ParamKind::Double) {
        s.value = std::vector<double>{resolveDouble(p, text)};
    } else {
        s.value = std::vector<int>{resolveInt(p, text)};
    }
    return s;
}

// Keeps the order and any duplicates, which the last-one-wins rule relies on. The first bad
// assignment throws and no settings are returned.
ParamSettings resolveSettings(const ofxhost::ParamSet& description, const std::vector<std::string>& assignments)
{
    ParamSettings out;
    for (const std::string& a : assignments) out.push_back(resolveSetting(description, a));
    return out;
}

// Needs the exact label, unlike resolveChoice. A missing label is a runtime_error because it means
// the plug-in's menu lacks an entry the caller counts on, not that the user typed something wrong.
ParamSetting choiceSetting(const ofxhost::ParamSet& description, std::string_view name, std::string_view label)
{
    const ofxhost::Param& p = describedParam(description, name);
    const std::vector<std::string> labels = options(p);
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == label) return {std::string(name), std::vector<int>{static_cast<int>(i)}};
    throw std::runtime_error(p.name() + ": the plug-in describes no menu entry " + quoted(label));
}

// Sets the values in list order without checking them again, so when a name recurs its last value
// stays.
void applySettings(const ofxhost::PluginInstance& instance, const ParamSettings& settings)
{
    for (const ParamSetting& s : settings) instance.param(s.name).set(s.value);
}

// The amounts are set to 0.0 without consulting the description; only the two menu entries are
// looked up in it, and a missing one throws.
ParamSettings everyEffectOff(const ofxhost::ParamSet& description)
{
    ParamSettings out;
    for (const char* name : kEffectAmountParams) out.push_back({name, std::vector<double>{0.0}});
    out.push_back(choiceSetting(description, kStockParam, kOffLabel));
    out.push_back(choiceSetting(description, kLookParam, kOffLabel));
    return out;
}

std::vector<std::string> menuLabels(const ofxhost::ParamSet& description, std::string_view name)
{
    return options(describedParam(description, name));
}

// The index in effect: the last setting of that name, else the described default. A setting found
// under this name must hold ints, or std::get throws.
int choiceIndex(const ofxhost::ParamSet& description, const ParamSettings& settings, std::string_view name)
{
    if (const ParamSetting* s = lastSetting(settings, name)) return std::get<std::vector<int>>(s->value).at(0);
    const ofxhost::Param& p = describedParam(description, name);
    return p.properties().getInt(kOfxParamPropDefault);
}

std::string stringValue(const ofxhost::ParamSet& description, const ParamSettings& settings, std::string_view name)
{
    if (const ParamSetting* s = lastSetting(settings, name)) return std::get<std::string>(s->value);
    const ofxhost::Param& p = describedParam(description, name);
    return p.properties().getString(kOfxParamPropDefault);
}

// Loads the LUT only to learn whether it can be used and then drops it, so a bad path is reported
// as a bad argument. An empty path means there is nothing to check.
void checkOutputLut(const ofxhost::ParamSet& description, const ParamSettings& settings)
{
    const std::string path = stringValue(description, settings, kLutPathParam);
    if (path.empty()) return;
    sorvel::LUT3D lut;
    std::string why;
    if (!sorvel::loadCubeLut(path.c_str(), lut, &why))
        throw std::invalid_argument(std::string(kLutPathParam) + ": cannot use \"" + path + "\": " + why);
}

// Walks all described names, including parameters without a value, and prints a property only
// where it is present.
std::string describeParams(const ofxhost::ParamSet& description)
{
    std::ostringstream out;
    for (const std::string& name : description.names()) {
        const ofxhost::Param& p = description.param(name);
        const ofxhost::PropertySet& props = p.properties();
        out << name << "  " << shortType(p.type());
        if (props.has(kOfxParamPropDefault)) out << "  default " << defaultText(p);
        if (const std::string r = rangeText(props, kOfxParamPropMin, kOfxParamPropMax); !r.empty())
            out << "  range " << r;
        if (const std::string r = rangeText(props, kOfxParamPropDisplayMin, kOfxParamPropDisplayMax); !r.empty())
            out << "  display " << r;
        if (props.has(kOfxParamPropStringMode)) out << "  mode " << props.getString(kOfxParamPropStringMode);
        if (props.has(kOfxParamPropGroupOpen)) out << "  open " << props.getInt(kOfxParamPropGroupOpen);
        if (props.has(kOfxParamPropParent) && !props.getString(kOfxParamPropParent).empty())
            out << "  parent " << props.getString(kOfxParamPropParent);
        out << "\n";
        if (props.has(kOfxPropLabel)) out << "    label  " << quoted(props.getString(kOfxPropLabel)) << "\n";
        const std::vector<std::string> labels = options(p);
        // Both lead-ins are 11 characters wide, so later entries line up under the first.
        for (std::size_t i = 0; i < labels.size(); ++i)
            out << (i ? "           " : "    menu   ") << i << " " << quoted(labels[i]) << "\n";
        if (props.has(kOfxParamPropHint) && !props.getString(kOfxParamPropHint).empty())
            out << "    hint   " << quoted(props.getString(kOfxParamPropHint)) << "\n";
    }
    return out.str();
}

}  // namespace halvorn_render
