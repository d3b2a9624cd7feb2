// Every kernel of the GPU road with the argument list the frame encoder
// binds (the parameter block at index 9, null buffers in the slots before
// it) and the grid it dispatches (one work-item per element, or per row run
// of 8), and trivial bodies: decode copies the source's codes into the
// planes, encode writes them back with the source's alpha, every other kernel
// leaves its planes alone. Seeding a device context with this source tests
// the renderer's machinery (bindings, order, plane sets, lifecycle) apart
// from the maths; a frame through it comes out as it went in.
#pragma once

namespace halvorn_test {

inline constexpr const char* kStubKernels = R"CL(
typedef struct { int W, H, io, components, premultiplied, srcStride, dstStride, rest[70]; } FrameParams;
typedef __global const FrameParams* P;
#define U(n) __global const uchar* unused##n
#define RUN(w, h) const int x0 = get_global_id(0) * 8, y = get_global_id(1); if (x0 >= (w) || y >= (h)) return; \
    for (int i = y * (w) + x0; i < y * (w) + min(x0 + 8, (w)); ++i)
typedef __global float* F;
typedef __global const float* CF;

__kernel void k_decode(CF src, F r, F g, F b, U(4), U(5), U(6), U(7), U(8), P p)
{ RUN(p->W, p->H) { const int s = y * p->srcStride + (i - y * p->W) * p->components; r[i] = src[s]; g[i] = src[s + 1]; b[i] = src[s + 2]; } }
__kernel void k_encode_out(CF r, CF g, CF b, CF src, F dst, CF table, U(6), U(7), U(8), P p)
{
    RUN(p->W, p->H) {
        const int x = i - y * p->W, d = y * p->dstStride + x * p->components;
        dst[d] = r[i]; dst[d + 1] = g[i]; dst[d + 2] = b[i];
        if (p->components == 4) dst[d + 3] = src[y * p->srcStride + x * p->components + 3];
    }
}
__kernel void k_blur_h(CF src, F dst, CF w, int radius, U(4), U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) dst[i] = src[i]; }
__kernel void k_blur_v(CF src, F dst, CF w, int radius, U(4), U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) dst[i] = src[i]; }
__kernel void k_blur_hv(CF src, F dst, CF wx, int rx, CF wy, int ry, U(6), U(7), U(8), P p) { RUN(p->W, p->H) dst[i] = src[i]; }
__kernel void k_blur_hv_soften(CF src, F dst, CF wx, int rx, CF wy, int ry, CF lin, float t, U(8), P p) { RUN(p->W, p->H) dst[i] = lin[i]; }
__kernel void k_blur_v_sharp(CF src, F dst, CF w, int radius, CF codes, float amount, U(6), U(7), U(8), P p) { RUN(p->W, p->H) dst[i] = dst[i]; }
__kernel void k_blur_v_halation(CF src, F c, CF w, int radius, CF narrow, float knee, float gc, U(7), U(8), P p) { RUN(p->W, p->H) c[i] = c[i]; }
__kernel void k_blur_h_d(CF src, F dst, CF w, int radius, int2 size) { RUN(size.x, size.y) dst[i] = src[i]; }
__kernel void k_blur_v_d(CF src, F dst, CF w, int radius, int2 size) { RUN(size.x, size.y) dst[i] = src[i]; }
__kernel void k_blur_hv_d(CF src, F dst, CF wx, int rx, CF wy, int ry, int2 size) { RUN(size.x, size.y) dst[i] = src[i]; }
__kernel void k_down2(CF src, F dst, int4 d) { RUN(d.z, d.w) dst[i] = src[2 * y * d.x + 2 * (i - y * d.z)]; }
__kernel void k_blur_down2(CF src, F dst, CF wx, int rx, CF wy, int ry, int4 d) { RUN(d.z, d.w) dst[i] = src[2 * y * d.x + 2 * (i - y * d.z)]; }
__kernel void k_up_bilinear(CF src, F dst, int4 d) { RUN(d.z, d.w) dst[i] = src[min(y / 2, d.y - 1) * d.x + min((i - y * d.z) / 2, d.x - 1)]; }
__kernel void k_lerp(CF a, CF b, F dst, float t, U(4), U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) dst[i] = a[i]; }
__kernel void k_copy(CF src, F dst, U(2), U(3), U(4), U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) dst[i] = src[i]; }
__kernel void k_soften_logc4(CF lin, CF soft, F dst, float t, U(4), U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) dst[i] = lin[i]; }
__kernel void k_to_logc4(CF src, F dst, U(2), U(3), U(4), U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) dst[i] = src[i]; }
__kernel void k_detail_sharp(CF logc, CF broad, F out, float amount, U(4), U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) out[i] = out[i]; }
__kernel void k_excess(CF src, F dst, float knee, U(3), U(4), U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) dst[i] = 0.0f; }
__kernel void k_bloom_combine(F c, CF b1, CF b2, CF soft, float gain, float softAmount, U(6), U(7), U(8), P p) { RUN(p->W, p->H) c[i] = c[i]; }
__kernel void k_hal_combine(F c, CF b1, CF b2, float knee, float gc, U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) c[i] = c[i]; }
__kernel void k_grain_prepare(CF r, CF g, CF b, F cr, F cg, F cb, F nr, F ng, F nb, P p, __global const float* grain,
                              __global const int* xs, __global const int* ys)
{ RUN(p->W, p->H) { const float vr = r[i], vg = g[i], vb = b[i]; cr[i] = vr; cg[i] = vg; cb[i] = vb; nr[i] = 0.0f; ng[i] = 0.0f; nb[i] = 0.0f; } }
__kernel void k_grain_finish(CF cr, CF cg, CF cb, CF nr, CF ng, CF nb, F r, F g, F b, P p)
{ RUN(p->W, p->H) { r[i] = cr[i] + nr[i]; g[i] = cg[i] + ng[i]; b[i] = cb[i] + nb[i]; } }
__kernel void k_color_lut(F r, F g, F b, CF table, U(4), U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) r[i] = r[i]; }
__kernel void k_weave(CF r, CF g, CF b, F or, F og, F ob, U(6), U(7), U(8), P p) { RUN(p->W, p->H) { or[i] = r[i]; og[i] = g[i]; ob[i] = b[i]; } }
__kernel void k_bw(F r, F g, F b, U(3), U(4), U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) r[i] = r[i]; }
__kernel void k_alexa_scene_fit(F r, F g, F b, U(3), U(4), U(5), U(6), U(7), U(8), P p) { RUN(p->W, p->H) r[i] = r[i]; }
)CL";

}  // namespace halvorn_test
