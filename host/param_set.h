// The parameters of one effect descriptor or instance, in definition order.
#pragma once

#include "host/handle.h"
#include "host/param.h"
#include "host/property_set.h"
#include "openfx/ofx_api.h"

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ofxhost {

class SuiteControl;

class ParamSet : public HandleTag {
public:
    static constexpr HandleKind kHandleKind = HandleKind::ParamSet;

    // An empty descriptor set, where the plug-in defines params.
    explicit ParamSet(SuiteControl* control);
    // An instance set: one instance param per descriptor param. Instance
    // sets refuse paramDefine.
    ParamSet(SuiteControl* control, const ParamSet& descriptor);
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    OfxParamSetHandle handle() noexcept { return toHandle<OfxParamSetHandle>(this); }
    static ParamSet* fromHandle(OfxParamSetHandle handle) noexcept { return ofxhost::fromHandle<ParamSet>(handle); }
    SuiteControl* control() const noexcept { return control_; }

    PropertySet& properties() noexcept { return props_; }
    Param* find(std::string_view name) const noexcept;
    // Throws std::out_of_range for a name the plug-in did not define.
    Param& param(std::string_view name) const;
    std::vector<std::string> names() const;

    // paramDefine. A second definition of a name answers kOfxStatErrExists
    // but still hands out the existing param's properties when the type is
    // the same, so a plug-in that ignores the status sets the same values
    // again instead of writing through an unset handle.
    OfxStatus suiteDefine(const char* type, const char* name, OfxPropertySetHandle* props);

private:
    SuiteControl* control_;
    bool descriptor_;
    PropertySet props_;
    mutable std::shared_mutex mu_;
    std::vector<std::unique_ptr<Param>> params_;
};

}  // namespace ofxhost
