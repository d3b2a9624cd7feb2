// Renders the farm test's frames through one build of the bundle and writes
// each output's bytes to DIR/<frame name>.raw:
//   farm_frames BUNDLE LUT DIR
// A program of its own, so the test can run it under the C library settings
// of another CPU, which only take effect when a process starts.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "farm_frames.h"
#include "host/host.h"
#include "host/plugin.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: farm_frames BUNDLE LUT DIR\n");
        return 2;
    }
    try {
        ofxhost::Host host;
        ofxhost::Plugin plugin = host.loadPlugin(argv[1]);
        if (plugin.load() != kOfxStatOK || plugin.describe() != kOfxStatOK ||
            plugin.describeInContext(kOfxImageEffectContextFilter) != kOfxStatOK) {
            std::fprintf(stderr, "farm_frames: %s does not load\n", argv[1]);
            return 1;
        }
        int status = 0;
        {
            ofxhost::PluginInstance inst = plugin.createInstance(kOfxImageEffectContextFilter);
            for (const halvorn_test::FarmFrame& f : halvorn_test::kFarmFrames) {
                const ofxhost::ImageLayout layout{.bounds = halvorn_test::kFarmFrameBounds,
                                                  .components = f.components,
                                                  .depth = f.depth,
                                                  .premultiplication = f.premultiplication};
                ofxhost::Image src(layout), dst(layout);
                src.fill(halvorn_test::farmPixel);
                halvorn_test::setFarmParams(inst, f, argv[2]);
                inst.attach("Source", src);
                inst.attach("Output", dst);
                const OfxStatus s = inst.render({.time = f.time, .window = halvorn_test::kFarmFrameBounds});
                if (s != kOfxStatOK) {
                    std::fprintf(stderr, "farm_frames: %s: status %d\n", f.name, s);
                    status = 1;
                }
                std::ofstream out(std::string(argv[3]) + "/" + f.name + ".raw", std::ios::binary);
                out.write(reinterpret_cast<const char*>(dst.buffer().data()), std::streamsize(dst.buffer().size()));
                if (!out) status = 1;
            }
        }
        plugin.unload();
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "farm_frames: %s\n", e.what());
        return 1;
    }
}
