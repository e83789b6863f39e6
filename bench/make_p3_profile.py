#!/usr/bin/env python3
"""Writes a Display P3 ICC profile (D65, P3 primaries, the sRGB curve) as
lcms2 builds it, for the benchmarks' wide-gamut sources.
    make_p3_profile.py OUT.icc"""
import ctypes
import sys

lcms = ctypes.CDLL("liblcms2.so.2")


class xyY(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double), ("Y", ctypes.c_double)]


white = xyY(0.3127, 0.3290, 1.0)
primaries = (xyY * 3)(xyY(0.680, 0.320, 1.0), xyY(0.265, 0.690, 1.0), xyY(0.150, 0.060, 1.0))
params = (ctypes.c_double * 5)(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)
lcms.cmsBuildParametricToneCurve.restype = ctypes.c_void_p
curve = lcms.cmsBuildParametricToneCurve(None, 4, params)
curves = (ctypes.c_void_p * 3)(curve, curve, curve)
lcms.cmsCreateRGBProfile.restype = ctypes.c_void_p
profile = lcms.cmsCreateRGBProfile(ctypes.byref(white), primaries, curves)
sys.exit(0 if lcms.cmsSaveProfileToFile(ctypes.c_void_p(profile), sys.argv[1].encode()) else 1)
