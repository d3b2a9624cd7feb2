#include "plugin/lifecycle.h"

#include <atomic>

#include "gpu/gpu_renderer.h"
#include "lut/output_lut_cache.h"
#include "parallel/parallel_pool.h"
#include "parallel/plane_pool.h"
#include "plugin/suites.h"

namespace sorvel {

OfxStatus onLoad()
{
    if (gHost == nullptr || gHost->fetchSuite == nullptr) return kOfxStatErrMissingHostFeature;
    gEffectSuite = static_cast<const OfxImageEffectSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxImageEffectSuite, 1));
    gPropSuite = static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, kOfxPropertySuite, 1));
    gParamSuite = static_cast<const OfxParameterSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxParameterSuite, 1));
    // Nothing else starts here: the pool and the caches are created by the
    // first frame that needs them.
    if (gEffectSuite == nullptr || gPropSuite == nullptr || gParamSuite == nullptr)
        return kOfxStatErrMissingHostFeature;
    return kOfxStatOK;
}

OfxStatus onUnload()
{
    // GPU work first: it may still hold planes of frames in flight.
    gpuShutdown();
    // Reading the published pointer instead of instance() keeps an unload
    // that follows no CPU frame from starting a pool only to stop it.
    if (ParallelPool* pool = ParallelPool::live_.load(std::memory_order_acquire)) pool->shutdown();
    clearOutputLutCache();
    purgePlanes();
    return kOfxStatOK;
}

OfxStatus onPurgeCaches()
{
    clearOutputLutCache();
    gpuPurgeCaches();
    purgePlanes();
    return kOfxStatOK;
}

}  // namespace sorvel
