// OpenFX C API declarations used by the Halvorn plug-in and by our stand-alone
// host. Written from the published OpenFX 1.x standard: the suite tables keep
// the standard's member order and signatures exactly, because hosts and
// plug-ins exchange them as raw C structs across the shared-library boundary.
// Only the suites, properties and actions this project touches are declared.
#ifndef HALVORN_OPENFX_OFX_API_H
#define HALVORN_OPENFX_OFX_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
// A host finds the plug-in's entry points by name in the loaded library, so they must be exported;
// on Windows nothing is exported by default.
#define OfxExport __declspec(dllexport)
#else
// Keeps a marked symbol visible to the host even when the rest of the library is built with hidden
// visibility.
#define OfxExport __attribute__((visibility("default")))
#endif

// ---- Basic types and blind handles -----------------------------------------

typedef int OfxStatus;
// Time is counted in frames but stored as a double, so it can fall between two frames, for
// instance 12.5.
typedef double OfxTime;

// These structs are declared but not defined here, so a handle can be stored and passed back to a
// suite but not dereferenced. A separate struct tag per handle also makes the compiler reject a
// clip handle where a parameter handle is expected.
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxParamSetStruct* OfxParamSetHandle;
typedef struct OfxParamStruct* OfxParamHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;

// Rectangles are half-open: x1 and y1 are inside, x2 and y2 are just past the edge. With x1 = 10
// and x2 = 14 the width is x2 - x1 = 4, covering columns 10 to 13; equal edges mean an empty
// rectangle.
typedef struct OfxRectI { int x1, y1, x2, y2; } OfxRectI;
// The double form carries canonical coordinates, as in clipGetRegionOfDefinition, whereas image
// bounds and render windows are integer pixels. Render scale and pixel aspect ratio separate the
// two spaces, so values cannot simply be cast across.
typedef struct OfxRectD { double x1, y1, x2, y2; } OfxRectD;
typedef struct OfxRangeD { double min, max; } OfxRangeD;
typedef struct OfxPointI { int x, y; } OfxPointI;
typedef struct OfxPointD { double x, y; } OfxPointD;

// ---- Status codes -----------------------------------------------------------

#define kOfxStatOK 0
// These numbers cross the library boundary as plain ints, so renumbering one would silently change
// what an already built host or plug-in understands.
#define kOfxStatFailed ((int)1)
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
#define kOfxStatErrMissingHostFeature ((int)4)
#define kOfxStatErrUnsupported ((int)5)
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
#define kOfxStatErrMemory ((int)8)
#define kOfxStatErrBadHandle ((int)9)
#define kOfxStatErrBadIndex ((int)10)
#define kOfxStatErrValue ((int)11)
// The replies are answers, not errors, yet they are nonzero: a test for "not kOfxStatOK" would
// take them for failures. kOfxStatReplyDefault tells the host that the action was not handled and
// its default behaviour applies.
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
#define kOfxStatReplyDefault ((int)14)

// ---- Host and plug-in records ------------------------------------------------

typedef struct OfxHost {
    // Describes the host itself, and is also the first argument that fetchSuite expects.
    OfxPropertySetHandle host;
    // Returns an untyped table that the caller casts to the struct matching both the name and the
    // version asked for. A host without that suite returns null, so check the result before
    // calling through it.
    const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

// This is a function type, not a pointer type, hence the explicit star at mainEntry. What handle
// refers to depends on the action, and action must be compared by content: equal strings in two
// libraries have different addresses.
typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

// The host reads this record straight from the plug-in's memory, so it and the strings it points
// to must outlive the call that returned it; static storage is the usual choice.
typedef struct OfxPlugin {
    const char* pluginApi;
    int apiVersion;
    const char* pluginIdentifier;
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    // Called before the first action reaches mainEntry, so the plug-in can keep the host pointer
    // and fetch its suites from it during load.
    void (*setHost)(OfxHost* host);
    OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

// The signatures of the library's two exported lookups. The host asks for the count first and then
// passes nth from 0 to count - 1.
typedef int(OfxGetNumberOfPluginsFn)(void);
typedef OfxPlugin*(OfxGetPluginFn)(int nth);

// ---- Suites (version 1) --------------------------------------------------------

#define kOfxPropertySuite "OfxPropertySuite"
#define kOfxParameterSuite "OfxParameterSuite"
#define kOfxImageEffectSuite "OfxImageEffectSuite"

// A slot is found by its offset in the struct, so adding, removing or swapping members makes the
// other side call the wrong function without any compile error. The index argument is zero-based
// and selects one element of a multi-valued property.
typedef struct OfxPropertySuiteV1 {
    OfxStatus (*propSetPointer)(OfxPropertySetHandle properties, const char* property, int index, void* value);
    OfxStatus (*propSetString)(OfxPropertySetHandle properties, const char* property, int index, const char* value);
    OfxStatus (*propSetDouble)(OfxPropertySetHandle properties, const char* property, int index, double value);
    OfxStatus (*propSetInt)(OfxPropertySetHandle properties, const char* property, int index, int value);
    // The N variants transfer count elements starting at element 0, so the caller's array must
    // hold at least count entries.
    OfxStatus (*propSetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void* const* value);
    OfxStatus (*propSetStringN)(OfxPropertySetHandle properties, const char* property, int count,
                                const char* const* value);
    OfxStatus (*propSetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, const double* value);
    OfxStatus (*propSetIntN)(OfxPropertySetHandle properties, const char* property, int count, const int* value);
    OfxStatus (*propGetPointer)(OfxPropertySetHandle properties, const char* property, int index, void** value);
    // Hands out a pointer to a string that the host owns. The caller must not free it, and should
    // copy it if it is needed beyond the current use.
    OfxStatus (*propGetString)(OfxPropertySetHandle properties, const char* property, int index, char** value);
    OfxStatus (*propGetDouble)(OfxPropertySetHandle properties, const char* property, int index, double* value);
    OfxStatus (*propGetInt)(OfxPropertySetHandle properties, const char* property, int index, int* value);
    OfxStatus (*propGetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void** value);
    OfxStatus (*propGetStringN)(OfxPropertySetHandle properties, const char* property, int count, char** value);
    OfxStatus (*propGetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, double* value);
    OfxStatus (*propGetIntN)(OfxPropertySetHandle properties, const char* property, int count, int* value);
    OfxStatus (*propReset)(OfxPropertySetHandle properties, const char* property);
    // Reports how many elements a property holds, which is needed before reading one of variable
    // length with the N getters.
    OfxStatus (*propGetDimension)(OfxPropertySetHandle properties, const char* property, int* count);
} OfxPropertySuiteV1;

typedef struct OfxParameterSuiteV1 {
    // Adds a parameter to a descriptor while the effect is being described, and gives back the
    // property set on which its label, default and limits are then filled in.
    OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char* paramType, const char* name,
                             OfxPropertySetHandle* propertySet);
    OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
                                OfxPropertySetHandle* propertySet);
    OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle);
    OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* propHandle);
    // The compiler cannot check the variadic arguments: they must be pointers matching the
    // parameter's type. Integer, boolean and choice take an int*, double takes a double*, Double2D
    // takes two double*, and string takes a char**. A wrong pointer type corrupts memory.
    OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
    // Setters take values where the getters take pointers. Nothing converts an int to a double
    // here, so a double parameter needs 1.0 and not 1; a float is promoted to double by the
    // language.
    OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int* numberOfKeys);
    OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time);
    // A negative direction searches for a key before time, zero for one exactly at it, and a
    // positive one for a key after it.
    OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction, int* index);
    OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
    OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
    // The destination comes first. Both handles have the same type, so swapping them compiles and
    // overwrites the wrong parameter.
    OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                           const OfxRangeD* frameRange);
    // Opens a bracket that paramEditEnd must close; the host treats the changes between them as
    // one undo step labelled with name.
    OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char* name);
    OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

typedef struct OfxImageEffectSuiteV1 {
    OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
    OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
    OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name, OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name, OfxImageClipHandle* clip,
                               OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
    // The image comes back as a property set holding its data pointer, bounds and row stride. It
    // stays on loan from the host until clipReleaseImage, so each successful fetch needs a release
    // on every path, early returns included.
    OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                              OfxPropertySetHandle* imageHandle);
    OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
    OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
    // Unlike its neighbours this returns a plain flag and not a status: nonzero means that
    // rendering should stop. Comparing it with kOfxStatOK would read as the reverse.
    int (*abort)(OfxImageEffectHandle imageEffect);
    // Allocation yields only a handle. The address comes from imageMemoryLock and may be used
    // until the matching unlock; imageMemoryFree ends the handle's life.
    OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                  OfxImageMemoryHandle* memoryHandle);
    OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
    OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
    OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

// ---- API and actions ------------------------------------------------------------

#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
#define kOfxImageEffectPluginApiVersion 1

// The usual order is load, describe, describe in context, then create instance, with destroy
// instance and unload undoing the first and last steps. Suites fetched at load are therefore
// available to the later actions.
#define kOfxActionLoad "OfxActionLoad"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
// Begin and end bracket one or more instance-changed calls, so work shared by several changes can
// wait for the end.
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
#define kOfxActionBeginInstanceEdit "OfxActionBeginInstanceEdit"
#define kOfxActionEndInstanceEdit "OfxActionEndInstanceEdit"
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
// Asks whether a render can be skipped. kOfxStatOK means yes, with the clip to pass through named
// in outArgs; kOfxStatReplyDefault means that the effect must render.
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"

// ---- Properties ---------------------------------------------------------------------

#define kOfxPropName "OfxPropName"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropTime "OfxPropTime"
#define kOfxPropType "OfxPropType"
#define kOfxPropChangeReason "OfxPropChangeReason"
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
// Holds the plug-in's own pointer for an instance. The host merely stores it, so what is allocated
// at create instance has to be freed at destroy instance.
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropIsInteractive "OfxPropIsInteractive"

// The kOfxType strings are values of kOfxPropType and tell which kind of object a property set
// describes.
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeParameter "OfxTypeParameter"
#define kOfxTypeParameterInstance "OfxTypeParameterInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"

// Values of kOfxPropChangeReason. A plug-in that sets parameters while handling a change can be
// notified of its own edit, and telling the reasons apart keeps it from reacting in a loop.
#define kOfxChangeUserEdited "OfxChangeUserEdited"
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"

#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
// With tiles supported, a render call may cover just part of the frame and its images may hold
// just part of it, so code must not assume that bounds start at zero.
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
// The string lacks the "Supports" of the macro's name. The string is what both sides compare, so
// it must not be adjusted to match.
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
// Takes one of the three kOfxImageEffectRender values: unsafe allows one render at a time over all
// instances, instance safe one per instance, and fully safe any number at once.
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"
// Names a parameter whose change makes the host ask for the clip preferences again; without it,
// cached preferences could go stale.
#define kOfxImageEffectPropClipPreferencesSlaveParam "OfxImageEffectPropClipPreferencesSlaveParam"
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"

#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImageEffectFrameVarying "OfxImageEffectFrameVarying"
#define kOfxImageClipPropComponents "OfxImageClipPropComponents"
#define kOfxImageClipPropDepth "OfxImageClipPropDepth"
// An optional clip may have nothing attached, so this is tested before an image is fetched from
// it.
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
// The unmapped properties give what the clip natively carries, before the host converts it to the
// components and depth that the effect receives.
#define kOfxImageClipPropUnmappedComponents "OfxImageClipPropUnmappedComponents"
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"

#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"
#define kOfxImageComponentNone "OfxImageComponentNone"
// Depth is per channel: one byte, two bytes, or four for float. An RGBA float pixel thus takes 4 *
// 4 = 16 bytes.
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthFloat "OfxBitDepthFloat"
#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxImageOpaque "OfxImageOpaque"
// The alpha strings say "ImageAlpha" and "Premultiplied" where the macros do not, so use the
// macros instead of retyping the text.
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"

// Points at the pixel in the lower left corner of the bounds, at (x1, y1), and not at pixel (0,
// 0).
#define kOfxImagePropData "OfxImagePropData"
// The stride from one row to the next one up, in bytes. It can include padding or be negative, so
// it must not be derived from the width. With bounds starting at (10, 20), a stride of 8192 and
// 16-byte pixels, pixel (12, 23) lies at 3 * 8192 + 2 * 16 = 24608 bytes from the data pointer.
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
#define kOfxImagePropField "OfxImagePropField"
// The field strings drop the "Image" found in the macro names.
#define kOfxImageFieldNone "OfxFieldNone"
#define kOfxImageFieldBoth "OfxFieldBoth"
#define kOfxImageFieldLower "OfxFieldLower"
#define kOfxImageFieldUpper "OfxFieldUpper"

// Four ints in pixels, half-open like the other rectangles. Output is written inside this window,
// which can be smaller than the output image's bounds.
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
// Two doubles, for x and y. Lengths given at full size must be multiplied by it: a radius of 20
// becomes 10 when a proxy renders at 0.5.
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"

// GPU render properties: the effect declares support on its descriptor; the
// host enables the GPU for one render call and passes its command queue.
#define kOfxImageEffectPropMetalRenderSupported "OfxImageEffectPropMetalRenderSupported"
// Set per render call, so it has to be read each time: a host may still ask for a CPU render from
// an effect that declared Metal support.
#define kOfxImageEffectPropMetalEnabled "OfxImageEffectPropMetalEnabled"
// While Metal is enabled, the image data pointers are Metal buffers and must not be read as CPU
// addresses.
#define kOfxImageEffectPropMetalCommandQueue "OfxImageEffectPropMetalCommandQueue"
// With OpenCL enabled, "OfxImagePropData" of the render's images is a cl_mem
// buffer and the queue is a cl_command_queue.
#define kOfxImageEffectPropOpenCLRenderSupported "OfxImageEffectPropOpenCLRenderSupported"
#define kOfxImageEffectPropOpenCLEnabled "OfxImageEffectPropOpenCLEnabled"
#define kOfxImageEffectPropOpenCLCommandQueue "OfxImageEffectPropOpenCLCommandQueue"

// ---- Parameters -----------------------------------------------------------------------

#define kOfxParamTypeInteger "OfxParamTypeInteger"
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
// The value is the zero-based position of the chosen option, read and written as an int.
#define kOfxParamTypeChoice "OfxParamTypeChoice"
#define kOfxParamTypeString "OfxParamTypeString"
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePushButton "OfxParamTypePushButton"
#define kOfxParamTypeDouble2D "OfxParamTypeDouble2D"
#define kOfxParamTypeDouble3D "OfxParamTypeDouble3D"
#define kOfxParamTypeInteger2D "OfxParamTypeInteger2D"
#define kOfxParamTypeInteger3D "OfxParamTypeInteger3D"
#define kOfxParamTypeRGB "OfxParamTypeRGB"
#define kOfxParamTypeRGBA "OfxParamTypeRGBA"
#define kOfxParamTypeCustom "OfxParamTypeCustom"
#define kOfxParamTypePage "OfxParamTypePage"
#define kOfxParamTypeParametric "OfxParamTypeParametric"

#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropSecret "OfxParamPropSecret"
#define kOfxParamPropEnabled "OfxParamPropEnabled"
// Turning this off suits parameters that do not affect the picture, since changing them then
// causes no new render.
#define kOfxParamPropEvaluateOnChange "OfxParamPropEvaluateOnChange"
#define kOfxParamPropCanUndo "OfxParamPropCanUndo"
#define kOfxParamPropIncrement "OfxParamPropIncrement"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamStringIsSingleLine "OfxParamStringIsSingleLine"

#define kOfxParamPropHint "OfxParamPropHint"
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
// The display limits shape the slider alone, while kOfxParamPropMin and kOfxParamPropMax bound the
// value itself. A typed number may lie outside the display range.
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropDoubleType "OfxParamPropDoubleType"
#define kOfxParamDoubleTypePlain "OfxParamDoubleTypePlain"
// Options are set by index, and that index becomes the parameter's value, so inserting or
// reordering options changes what saved projects select.
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
#define kOfxParamPropStringMode "OfxParamPropStringMode"
#define kOfxParamStringIsFilePath "OfxParamStringIsFilePath"
#define kOfxParamPropGroupOpen "OfxParamPropGroupOpen"
// Holds the name of the enclosing group parameter, not a handle to it.
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropScriptName "OfxParamPropScriptName"

#ifdef __cplusplus
}
#endif

#endif
