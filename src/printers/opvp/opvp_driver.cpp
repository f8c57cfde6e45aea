// Loading the OPVP library and adapting version 0.2 to the 1.0 table.
#include "printers/opvp/opvp_driver.h"

#include <dlfcn.h>

#include <cstring>

namespace {

opvp_binding binding;

constexpr int cspace_1_0_to_0_2[8] = {0, 1, 2, 3, 4, 0, 5, 6};
constexpr int cspace_0_2_to_1_0_table[8] = {0, 1, 2, 3, 4, 6, 7, 0};
constexpr int iformat_1_0_to_0_2[5] = {0, 0, 1, 2, 3};
constexpr int color_depth_0_2[8] = {1, 8, 24, 32, 24, 32, 24, 64};

// A 0.2 slot, read only up to the count the library gave.
opvp_proc_t slot02(int i)
{
    return binding.api_0_2 != nullptr && i < binding.api_0_2_count && i < opvp_slots_0_2
               ? binding.api_0_2->slot[i]
               : nullptr;
}

template <class F, class... A>
int call02(int i, A... a)
{
    return reinterpret_cast<F>(slot02(i))(a...);
}

void set_error(int e)
{
    if (binding.error_no != nullptr)
        *binding.error_no = e;
}

int get_last_error_1_0() { return binding.error_no != nullptr ? *binding.error_no : -1; }
int get_last_error_0_2()
{
    return opvp_error_0_2(binding.error_no != nullptr ? *binding.error_no : 0);
}

void set_rop(int ctx, int rop)
{
    if (slot02(20) != nullptr)
        call02<int (*)(int, int)>(20, ctx, rop);
}

int cspace_back(int code) { return code > 6 || code < 0 ? 4 : cspace_0_2_to_1_0_table[code]; }

// ---- the adapters

int StartPageWrapper(int ctx, const char *info)
{
    const int r = call02<int (*)(int, const char *)>(6, ctx, info);
    if (r == 0)
        set_rop(ctx, 0xF0);
    return r;
}

int InitGSWrapper(int ctx)
{
    const int r = call02<int (*)(int)>(13, ctx);
    if (r == 0)
        set_rop(ctx, 0xF0);
    return r;
}

int QueryColorSpaceWrapper(int ctx, int *num, int *codes)
{
    const int r = call02<int (*)(int, int *, int *)>(16, ctx, codes, num);
    if (r == 0)
        for (int i = 0; i < *num; ++i)
            codes[i] = cspace_back(codes[i]);
    return r;
}

int SetColorSpaceWrapper(int ctx, int code)
{
    if (code == 5) {
        set_error(-104);
        return -1;
    }
    if (code > 7 || code < 0) {
        set_error(-106);
        return -1;
    }
    return call02<int (*)(int, int)>(17, ctx, cspace_1_0_to_0_2[code]);
}

int GetColorSpaceWrapper(int ctx, int *code)
{
    const int r = call02<int (*)(int, int *)>(18, ctx, code);
    if (r == 0)
        *code = cspace_back(*code);
    return r;
}

int brush_call(int slot, int ctx, const opvp_brush_t *brush)
{
    if (brush == nullptr || brush->colorSpace > 7 || brush->colorSpace < 0) {
        set_error(-106);
        return -1;
    }
    if (brush->colorSpace == 5) {
        set_error(-104);
        return -1;
    }
    opvp_brush_t copy = *brush;
    copy.colorSpace = cspace_1_0_to_0_2[brush->colorSpace];
    return call02<int (*)(int, const opvp_brush_t *)>(slot, ctx, &copy);
}
int SetStrokeColorWrapper(int ctx, const opvp_brush_t *b) { return brush_call(42, ctx, b); }
int SetFillColorWrapper(int ctx, const opvp_brush_t *b) { return brush_call(43, ctx, b); }
int SetBgColorWrapper(int ctx, const opvp_brush_t *b) { return brush_call(44, ctx, b); }

// The raster operation and bits per pixel of an image of the format; false
// for a format 0.2 does not know.
bool image_mode(int ctx, int format, int *bpp)
{
    if (format > 4 || format < 0) {
        set_error(-106);
        return false;
    }
    if (format == OPVP_IFORMAT_MASK) {
        int mode = 1;
        if (slot02(41) != nullptr)
            call02<int (*)(int, int *)>(41, ctx, &mode);
        set_rop(ctx, mode == 1 ? 0xB8 : 0xCC);
        *bpp = 1;
    } else {
        set_rop(ctx, 0xCC);
        const int cs = binding.color_space;
        *bpp = color_depth_0_2[cs >= 0 && cs < 8 ? cs : 6];
    }
    return true;
}

int DrawImageWrapper(int ctx, int sw, int sh, int raster, int format, int dw, int dh,
                     const void *data)
{
    int bpp;
    if (!image_mode(ctx, format, &bpp))
        return -1;
    const int r = call02<int (*)(int, int, int, int, int, int, int, int, int, int, const void *)>(
        60, ctx, sw, sh, bpp, iformat_1_0_to_0_2[format], 0, 0, dw << 8, dh << 8, raster * sh,
        data);
    set_rop(ctx, 0xF0);
    return r;
}

int StartDrawImageWrapper(int ctx, int sw, int sh, int raster, int format, int dw, int dh)
{
    (void)raster;
    int bpp;
    if (!image_mode(ctx, format, &bpp))
        return -1;
    return call02<int (*)(int, int, int, int, int, int, int, int, int)>(
        61, ctx, sw, sh, bpp, iformat_1_0_to_0_2[format], 0, 0, dw << 8, dh << 8);
}

int EndDrawImageWrapper(int ctx)
{
    const int r = call02<int (*)(int)>(63, ctx);
    set_rop(ctx, 0xF0);
    return r;
}

int QueryDeviceCapabilityWrapper(int ctx, int flag, int *size, unsigned char *buf)
{
    return call02<int (*)(int, int, int, unsigned char *)>(8, ctx, flag, *size, buf);
}

int QueryDeviceInfoWrapper(int ctx, int flag, int *size, char *buf)
{
    if (flag & 0x100)
        return -1;
    if (flag & 0x10000)
        flag = (flag & ~0x10000) | 0x20000;
    return call02<int (*)(int, int, int, char *)>(9, ctx, flag, *size, buf);
}

int SetLineDashWrapper(int ctx, int num, const opvp_fix_t *dash)
{
    return call02<int (*)(int, const opvp_fix_t *, int)>(28, ctx, dash, num);
}
int GetLineDashWrapper(int ctx, int *num, opvp_fix_t *dash)
{
    return call02<int (*)(int, opvp_fix_t *, int *)>(29, ctx, dash, num);
}

template <class F>
opvp_proc_t adapter(int slot_0_2, F f)
{
    return slot02(slot_0_2) != nullptr ? reinterpret_cast<opvp_proc_t>(f) : nullptr;
}

void fill_t_entry()
{
    opvp_proc_t *t = binding.t_entry.slot;
    std::memset(t, 0, sizeof binding.t_entry);
    auto copy = [&](int first, int last, int from) {
        for (int i = first; i <= last; ++i)
            t[i] = slot02(from + i - first);
    };
    copy(1, 3, 1);
    copy(5, 6, 4);
    t[7] = adapter(6, StartPageWrapper);
    t[8] = slot02(7);
    t[9] = adapter(8, QueryDeviceCapabilityWrapper);
    t[10] = adapter(9, QueryDeviceInfoWrapper);
    copy(11, 13, 10);
    t[14] = adapter(13, InitGSWrapper);
    copy(15, 16, 14);
    t[17] = adapter(16, QueryColorSpaceWrapper);
    t[18] = adapter(17, SetColorSpaceWrapper);
    t[19] = adapter(18, GetColorSpaceWrapper);
    copy(20, 25, 22);
    t[26] = adapter(28, SetLineDashWrapper);
    t[27] = adapter(29, GetLineDashWrapper);
    copy(28, 39, 30);
    t[40] = adapter(42, SetStrokeColorWrapper);
    t[41] = adapter(43, SetFillColorWrapper);
    t[42] = adapter(44, SetBgColorWrapper);
    copy(43, 56, 45);
    t[57] = adapter(60, DrawImageWrapper);
    t[58] = adapter(61, StartDrawImageWrapper);
    t[59] = slot02(62);
    t[60] = adapter(63, EndDrawImageWrapper);
    copy(61, 70, 64);
}

}  // namespace

opvp_binding &opvp_bind() { return binding; }

int opvp_cspace_0_2_to_1_0(int code) { return cspace_back(code); }

int opvp_error_0_2(int e) { return e >= -106 && e <= -102 ? e + 100 : -1; }

int opvp_unload_vector_driver()
{
    if (binding.handle != nullptr)
        dlclose(binding.handle);
    binding.handle = nullptr;
    binding.open_1_0 = nullptr;
    binding.open_0_2 = nullptr;
    binding.error_no = nullptr;
    binding.api_0_2 = nullptr;
    return 0;
}

int opvp_load_vector_driver()
{
    if (binding.handle != nullptr)
        opvp_unload_vector_driver();
    if (binding.driver.empty())
        return -1;
    const std::string &d = binding.driver;
    // "lib" goes before the file part of the name: "lib/dir/x.so" would be
    // a relative name.
    const size_t slash = d.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : d.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? d : d.substr(slash + 1);
    const std::string names[4] = {d.substr(0, 1023), d.substr(0, 1020) + ".so",
                                  d.substr(0, 1019) + ".dll",
                                  (dir + "lib" + file).substr(0, 1017) + ".so"};
    for (const std::string &name : names) {
        void *h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            continue;
        void *open10 = dlsym(h, "opvpOpenPrinter"), *err10 = dlsym(h, "opvpErrorNo");
        if (open10 != nullptr && err10 != nullptr) {
            binding.handle = h;
            binding.open_1_0 = reinterpret_cast<opvp_open_printer_t>(open10);
            binding.error_no = static_cast<int *>(err10);
            binding.get_last_error = get_last_error_1_0;
            return 0;
        }
        void *open02 = dlsym(h, "OpenPrinter"), *err02 = dlsym(h, "errorno");
        if (open02 != nullptr && err02 != nullptr) {
            binding.handle = h;
            binding.open_0_2 = reinterpret_cast<opvp_open_printer_0_2_t>(open02);
            binding.error_no = static_cast<int *>(err02);
            binding.get_last_error = get_last_error_1_0;
            return 0;
        }
        // Neither pair: the library is closed before the next name.
        dlclose(h);
    }
    return -1;
}

int opvp_open_printer(int fd, const char *model, const int version[2], opvp_driver_table **table)
{
    if (binding.open_1_0 != nullptr)
        return binding.open_1_0(fd, model, version, table);
    if (binding.open_0_2 == nullptr)
        return -1;
    int n = 0;
    binding.api_0_2 = nullptr;
    const int ctx = binding.open_0_2(fd, model, &n, &binding.api_0_2);
    if (ctx == -1 || binding.api_0_2 == nullptr)
        return -1;
    binding.api_0_2_count = n;
    fill_t_entry();
    *table = &binding.t_entry;
    binding.get_last_error = get_last_error_0_2;
    return ctx;
}
