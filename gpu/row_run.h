// Row runs: dispatches whose work-items take HV_ROW_RUN neighbouring pixels
// of a row each, as one vector. A CPU device runs each work-item as written
// and vectorises poorly across work-items, so the vector has to be in the
// work-item. The kernels read the vector width here, the host the grid width.
#ifndef HALVORN_GPU_ROW_RUN_H
#define HALVORN_GPU_ROW_RUN_H

#define HV_ROW_RUN 8

// The edge of every work-group, in work-items.
#define HV_GROUP_EDGE 16

// The largest vertical radius the one-pass blur takes: a group's tile holds
// its rows and this many above and below.
#define HV_TILE_RADIUS 8

#ifdef __OPENCL_C_VERSION__

// The first pixel x0 of the work-item's run in row y, and n, how many of the
// run's pixels lie inside the row; nothing to do outside w x h.
#define RUN_OR_RETURN(w, h)                             \
  const int x0 = (int)get_global_id(0) * HV_ROW_RUN;    \
  const int y = (int)get_global_id(1);                  \
  if (x0 >= (w) || y >= (h)) return;                    \
  const int n = min(HV_ROW_RUN, (w) - x0)

#else

namespace sorvel::gpu {

inline constexpr int kRowRun = HV_ROW_RUN;
inline constexpr int kTileRadius = HV_TILE_RADIUS;

}  // namespace sorvel::gpu

#endif

#endif
