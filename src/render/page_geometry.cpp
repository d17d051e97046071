/*
 * Works out the size, margins and transform of the output page from the render settings and the
 * traced bitmap's size. Lengths are first converted to backend units, with Unset marking those not
 * given, and the gaps are then filled from scale or resolution, from the other dimension, or from
 * the drawing's own box. The transform is built alongside, in order: bitmap rectangle, optional
 * tightening, scaling, rotation, fit to paper. Margins come last because centring needs the final
 * box.
 */
#include "render/page_geometry.h"

#include <cstdint>

namespace arvelin::detail {

namespace {

// Converted value of a length, or Unset when it is not given.
double dim_or_unset(Dim d, double def) {
  return d.X == Unset ? Unset : double_of_dim(d, def);
}

// Paper minus a one-inch border on each side, unless that leaves less than
// three quarters of it. The subtraction wraps like the two's-complement
// arithmetic it stands for instead of overflowing.
double default_available(std::int64_t paper) {
  // The two results cross at 576: paper 612 gives 468 (over 459), while paper 500 gives 375 (over
  // 356).
  auto inner = static_cast<std::int64_t>(static_cast<std::uint64_t>(paper) - 144u);
  double three_quarters = 0.75 * static_cast<double>(paper);
  return static_cast<double>(inner) > three_quarters ? static_cast<double>(inner) : three_quarters;
}

// Centres the drawing between the two margins of one axis on a fixed page;
// `near` is the margin measured from the origin (left or bottom).
double centred_margin(double paper, double box, double near, double far) {
  if (near == Unset && far == Unset) {
    return (paper - box) * 0.5;
  }
  if (near == Unset) {
    return paper - box - far;
  }
  if (far == Unset) {
    return near;
  }
  // With both margins given, the leftover space is split evenly: paper 612, box 400, near 50 and
  // far 100 leave 62, so the result is 81.
  return near + (paper - box - near - far) * 0.5;
}

void zero_if_unset(double& v) {
  if (v == Unset) {
    v = 0;
  }
}

}  // namespace

double double_of_dim(Dim d, double def) {
  return d.D != 0 ? d.X * d.D : d.X * def;
}

void calc_dimensions(const RenderConf& conf, const BackendInfo& backend, imgInfo& info,
                     const Path* plist) {
  calc_dimensions(conf, backend, info, plist, {});
}

void calc_dimensions(const RenderConf& conf, const BackendInfo& backend, imgInfo& info,
                     const Path* plist, std::span<const StrokePath> strokes) {
  // The box starts at this size and is divided by below, so neither side may be zero.
  if (info.Pixwidth == 0) {
    info.Pixwidth = 1;
  }
  if (info.Pixheight == 0) {
    info.Pixheight = 1;
  }

  // Pixels for a pixel backend, else points per inch.
  double default_unit = backend.Pixel ? 1 : 72;

  info.Width = dim_or_unset(conf.Width_d, default_unit);
  info.Height = dim_or_unset(conf.Height_d, default_unit);
  info.Lmar = dim_or_unset(conf.Lmar_d, default_unit);
  info.Rmar = dim_or_unset(conf.Rmar_d, default_unit);
  info.Tmar = dim_or_unset(conf.Tmar_d, default_unit);
  info.Bmar = dim_or_unset(conf.Bmar_d, default_unit);

  transT& t = info.Trans;
  trans_from_rect(t, static_cast<double>(info.Pixwidth), static_cast<double>(info.Pixheight));
  if (conf.Tight != 0) {
    trans_tighten(t, plist, strokes);
  }

  // Scale or resolution only fills a dimension that has no explicit length. At a resolution of
  // 300, a box 600 wide becomes 144 points.
  if (backend.Pixel) {
    if (info.Width == Unset && conf.Sx != Unset) {
      info.Width = t.Bb[0] * conf.Sx;
    }
    if (info.Height == Unset && conf.Sy != Unset) {
      info.Height = t.Bb[1] * conf.Sy;
    }
  } else {
    if (info.Width == Unset && conf.Rx != Unset) {
      info.Width = t.Bb[0] / conf.Rx * 72;
    }
    if (info.Height == Unset && conf.Ry != Unset) {
      info.Height = t.Bb[1] / conf.Ry * 72;
    }
  }

  if (info.Width == Unset && info.Height != Unset) {
    // Stretch is the extra height factor: a 200 by 100 box with Height 50 and Stretch 2 gets Width
    // 50.
    info.Width = info.Height / t.Bb[1] * t.Bb[0] / conf.Stretch;
  } else if (info.Width != Unset && info.Height == Unset) {
    info.Height = info.Width / t.Bb[0] * t.Bb[1] * conf.Stretch;
  }

  bool default_size = false;
  if (info.Width == Unset && info.Height == Unset) {
    info.Width = t.Bb[0];
    info.Height = conf.Stretch * t.Bb[1];
    default_size = true;
  }

  trans_scale_to_size(t, info.Width, info.Height);

  if (conf.Angle != 0) {
    trans_rotate(t, conf.Angle);
    // The rotated box encloses the old box's corners, so a tight page measures the curves again
    // along the new axes. Width and Height keep their values from before the rotation.
    if (conf.Tight != 0) {
      trans_tighten(t, plist, strokes);
    }
  }

  if (default_size && backend.Fixed) {
    double paperwidth = static_cast<double>(conf.Paperwidth);
    double paperheight = static_cast<double>(conf.Paperheight);
    // An axis limits the fit only when both its margins are given; with neither axis limited, the
    // default borders apply to both.
    double avail_w =
        info.Lmar != Unset && info.Rmar != Unset ? paperwidth - info.Lmar - info.Rmar : Unset;
    double avail_h =
        info.Bmar != Unset && info.Tmar != Unset ? paperheight - info.Bmar - info.Tmar : Unset;
    if (avail_w == Unset && avail_h == Unset) {
      avail_w = default_available(conf.Paperwidth);
      avail_h = default_available(conf.Paperheight);
    }
    double s;
    if (avail_w == Unset) {
      s = avail_h / t.Bb[1];
    } else if (avail_h == Unset) {
      s = avail_w / t.Bb[0];
    } else {
      double sw = avail_w / t.Bb[0];
      double sh = avail_h / t.Bb[1];
      // The smaller factor fits both axes and keeps the proportions.
      s = sh > sw ? sw : sh;
    }
    info.Width = info.Width * s;
    info.Height = info.Height * s;
    trans_rescale(t, s);
  }

  if (backend.Fixed) {
    info.Lmar = centred_margin(static_cast<double>(conf.Paperwidth), t.Bb[0], info.Lmar, info.Rmar);
    info.Bmar =
        centred_margin(static_cast<double>(conf.Paperheight), t.Bb[1], info.Bmar, info.Tmar);
  } else {
    zero_if_unset(info.Lmar);
    zero_if_unset(info.Rmar);
    zero_if_unset(info.Bmar);
    zero_if_unset(info.Tmar);
  }
}

}  // namespace arvelin::detail
