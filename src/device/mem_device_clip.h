// Clipping and pixel helpers shared by the memory-device drawing procedures.
#pragma once

#include <algorithm>
#include <climits>

#include "device/mem_device.h"

inline qx_device_memory *qdev_mem(qx_device *dev) { return (qx_device_memory *)dev; }

// Cuts a fill rectangle to the device; false when nothing is left.
inline bool qdev_mem_fit_fill(const qx_device *dev, int &x, int &y, int &w, int &h)
{
    long long X = x, Y = y, W = w, H = h;
    if (X < 0) {
        W += X;
        X = 0;
    }
    if (Y < 0) {
        H += Y;
        Y = 0;
    }
    W = std::min<long long>(W, (long long)dev->width - X);
    H = std::min<long long>(H, (long long)dev->height - Y);
    if (W <= 0 || H <= 0)
        return false;
    x = (int)X;
    y = (int)Y;
    w = (int)W;
    h = (int)H;
    return true;
}

// The same for a copy, keeping the source aligned with the destination.
inline bool qdev_mem_fit_copy(const qx_device *dev, const byte *&data, int &data_x, int raster,
                              int &x, int &y, int &w, int &h)
{
    long long X = x, Y = y, W = w, H = h, DX = data_x;
    if (X < 0) {
        W += X;
        DX -= X;
        X = 0;
    }
    if (Y < 0) {
        H += Y;
        if (H > 0)
            data -= Y * (long long)raster;
        Y = 0;
    }
    W = std::min<long long>(W, (long long)dev->width - X);
    H = std::min<long long>(H, (long long)dev->height - Y);
    if (W <= 0 || H <= 0 || DX > INT_MAX)
        return false;
    x = (int)X;
    y = (int)Y;
    w = (int)W;
    h = (int)H;
    data_x = (int)DX;
    return true;
}

// Bit d of a 1-bit row, counted from the most significant bit of byte 0.
inline unsigned qdev_mem_bit(const byte *row, long i)
{
    return (row[i >> 3] >> (7 - (i & 7))) & 1u;
}

// copy_mono of one-byte pixels, shared by the 8-bit mapped devices.
int qdev_mem_copy_mono_bytes(qx_device *dev, const byte *data, int data_x, int raster, int x, int y,
                             int w, int h, qx_color_index zero, qx_color_index one);
