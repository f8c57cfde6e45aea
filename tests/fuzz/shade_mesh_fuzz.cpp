// Random mesh shadings through the constructors and the mesh data reader.
// The input is read as: a byte of choices (bits 0-1 the ShadingType 4 to 7,
// bit 2 a number array instead of packed bytes, bit 3 a Function, bits 4-5
// the colour space: DeviceGray, DeviceRGB, DeviceCMYK or an Indexed space
// over DeviceRGB), BitsPerCoordinate, BitsPerComponent and BitsPerFlag
// (each any byte), VerticesPerRow, the hival of the Indexed space, a CTM
// scale exponent, a byte of which bit 0 gives a Decode array, then 14 Decode
// numbers as signed 16-bit values / 256; what is left is the data (bytes, or
// host floats for a number array). A constructor may refuse the parameters;
// a made shading is read to the end of its data as its renderer would, and
// its fill state is set up, and it is painted through the patch engine
// (patches, or triangles of three vertices each). Errors are expected; only crashes, hangs and
// sanitizer reports count.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/memory_heap.h"
#include "color/color_space.h"
#include "color/icc_link.h"
#include "config/iconf.h"
#include "gfx/gstate.h"
#include "shading/shade_mesh.h"
#include "shading/shade_patch.h"
#include "support/recording_device.h"

namespace {

struct World {
    qm_malloc_memory_t *heap = nullptr;
    qm_state *pgs = nullptr;
    qm_color_space *space[3] = {};
    World()
    {
        heap = qm_malloc_init();
        qm_config_lib_init(heap);
        pgs = qm_state_alloc(heap);
        // No log: a fine mesh paints millions of pieces, and only crashes
        // and sanitizer reports count here.
        qx_device *dev =
            qmtest::make_recording_device(heap, nullptr, 64, 64, qx_dci_rgb(24, 255, 256));
        qm_setdevice_no_erase(pgs, dev);
        qx_device_retain(dev, false);
        space[0] = qm_cspace_new_DeviceGray(heap);
        space[1] = qm_cspace_new_DeviceRGB(heap);
        space[2] = qm_cspace_new_DeviceCMYK(heap);
    }
};

// A linear function of one input with n outputs, or none.
qm_function_t *make_function(qm_memory_t *mem, int n)
{
    auto *dom = reinterpret_cast<float *>(qm_alloc_byte_array(mem, 2, sizeof(float), "fuzz"));
    auto *c1 = reinterpret_cast<float *>(qm_alloc_byte_array(mem, (uint)n, sizeof(float), "fuzz"));
    if (dom == nullptr || c1 == nullptr)
        return nullptr;
    dom[0] = 0;
    dom[1] = 1;
    for (int i = 0; i < n; ++i)
        c1[i] = 1;
    qm_function_exponential_params p = {};
    p.m = 1;
    p.Domain = dom;
    p.n = n;
    p.C1 = c1;
    p.N = 1;
    qm_function_t *fn = nullptr;
    if (qm_function_exponential_init(&fn, &p, mem) < 0) {
        qm_function_exponential_free_params(&p, mem);
        return nullptr;
    }
    return fn;
}

// Reads the mesh as the renderers do until the data end or an error.
void read_mesh(const qm_shading_t *psh, qm_state *pgs)
{
    const auto *mp = &reinterpret_cast<const qm_shading_mesh_t *>(psh)->params;
    int bpf = 2;
    if (psh->ShadingType == 4)
        bpf = reinterpret_cast<const qm_shading_free_form_t *>(psh)->params.BitsPerFlag;
    else if (psh->ShadingType == 6)
        bpf = reinterpret_cast<const qm_shading_coons_patch_t *>(psh)->params.BitsPerFlag;
    else if (psh->ShadingType == 7)
        bpf = reinterpret_cast<const qm_shading_tensor_patch_t *>(psh)->params.BitsPerFlag;
    shade_data_stream_t cs;
    shade_next_init(&cs, mp, pgs);
    patch_color_rec_t c{};
    color_vertex_t v{};
    for (int i = 0; i < 100000 && !cs.is_eod(&cs); ++i) {
        if (psh->ShadingType != 5 && shade_next_flag(&cs, bpf) < 0)
            break;
        if (psh->ShadingType <= 5) {
            if (shade_next_vertex(&cs, &v, &c) < 0)
                break;
        } else {
            qm_fixed_point pts[16];
            if (shade_next_coords(&cs, pts, psh->ShadingType == 6 ? 12 : 16) < 0 ||
                shade_next_color(&cs, c.cc.paint_values) < 0)
                break;
        }
    }
}

// Paints the mesh through the patch engine as its renderer will: patches
// for types 6 and 7, each three vertices as a triangle for types 4 and 5,
// into the device's box; a bounded number of pieces.
void paint_mesh(const qm_shading_t *psh, qm_state *pgs)
{
    const auto *mp = &reinterpret_cast<const qm_shading_mesh_t *>(psh)->params;
    qx_device *dev = pgs->device;
    const qm_fixed_rect rect = {{0, 0}, {int2fixed(dev->width), int2fixed(dev->height)}};
    patch_fill_state_t pfs{};
    mesh_init_fill_state(&pfs, psh, &rect, dev, pgs);
    pfs.Function = mp->Function;
    if (init_patch_fill_state(&pfs) >= 0) {
        shade_data_stream_t cs;
        shade_next_init(&cs, mp, pgs);
        int code = 0;
        if (psh->ShadingType >= 6) {
            const int bpf =
                psh->ShadingType == 6
                    ? reinterpret_cast<const qm_shading_coons_patch_t *>(psh)->params.BitsPerFlag
                    : reinterpret_cast<const qm_shading_tensor_patch_t *>(psh)->params.BitsPerFlag;
            mesh_curve_t curve[4] = {};
            qm_fixed_point interior[4];
            for (int i = 0; i < 64 && code >= 0; ++i) {
                code =
                    shade_next_patch(&cs, bpf, curve, psh->ShadingType == 7 ? interior : nullptr);
                if (code == 0)
                    code = patch_fill(&pfs, curve, psh->ShadingType == 7 ? interior : nullptr);
                else
                    break;
            }
        } else {
            patch_color_rec_t c[3] = {};
            color_vertex_t v[3];
            for (int i = 0; i < 64 && code >= 0; ++i) {
                for (int j = 0; j < 3 && code >= 0; ++j) {
                    c[j].t[1] = 0;
                    code = shade_next_vertex(&cs, &v[j], &c[j]);
                    if (code >= 0 && pfs.Function != nullptr) {
                        c[j].t[0] = c[j].cc.paint_values[0];
                        patch_resolve_color(&c[j], &pfs);
                    }
                    v[j].c = &c[j];
                }
                if (code >= 0)
                    code = mesh_triangle(&pfs, &v[0], &v[1], &v[2]);
            }
        }
        // Whatever happened, every temporary colour came back.
        if (pfs.color_stack_ptr != pfs.color_stack)
            __builtin_trap();
    }
    if (term_patch_fill_state(&pfs) != 0)
        __builtin_trap();
    if (pfs.icclink != nullptr)
        qmicc_release_link(pfs.icclink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World w;
    if (size < 8 + 28)
        return 0;
    qm_memory_t *mem = w.heap;
    const uint8_t choice = data[0];
    const int type = 4 + (choice & 3);
    const bool numbers = (choice & 4) != 0;
    const bool with_function = (choice & 8) != 0;
    const int space_kind = (choice >> 4) & 3;
    qm_color_space *pcs = nullptr;
    if (space_kind < 3) {
        pcs = w.space[space_kind];
        rc_increment_cs(pcs);
    } else {
        const uint entries = 1 + data[4];
        byte *table = qm_alloc_string(mem, entries * 3, "fuzz");
        if (table == nullptr)
            return 0;
        for (uint i = 0; i < entries * 3; ++i)
            table[i] = (byte)(i * 37);
        if (qm_cspace_build_Indexed(&pcs, w.space[1], entries, table, entries * 3, mem) < 0) {
            qm_free_string(mem, table, entries * 3, "fuzz");
            return 0;
        }
    }
    double scale = 1;
    for (int i = 0; i < data[5] % 12; ++i)
        scale *= 10;
    const qm_matrix m = {(float)scale, 0, 0, (float)scale, 0, 0};
    qm_setmatrix(w.pgs, &m);

    float *decode = nullptr;
    if (data[6] & 1) {
        decode = reinterpret_cast<float *>(qm_alloc_byte_array(mem, 14, sizeof(float), "fuzz"));
        for (int i = 0; i < 14; ++i)
            decode[i] = (int16_t)(data[8 + 2 * i] | data[9 + 2 * i] << 8) / 256.0f;
    }
    const size_t at = 8 + 28;
    std::vector<uint8_t> bytes(data + at, data + size);
    std::vector<float> floats(bytes.size() / 4);
    if (!floats.empty())
        std::memcpy(floats.data(), bytes.data(), floats.size() * 4);

    qm_shading_free_form_params_t p;  // every mesh kind's record, with both extras
    qm_shading_free_form_params_init(&p);
    p.ColorSpace = pcs;
    if (numbers)
        data_source_init_floats(&p.DataSource, floats.data(), uint(floats.size()));
    else
        data_source_init_string(&p.DataSource, bytes.data(), uint(bytes.size()));
    p.BitsPerCoordinate = data[1];
    p.BitsPerComponent = data[2];
    p.BitsPerFlag = data[3];
    p.Decode = decode;
    if (with_function) {
        const int n = qm_color_space_num_components(pcs);
        p.Function = make_function(mem, n < 1 ? 1 : n);
    }
    qm_shading_t *psh = nullptr;
    int code;
    switch (type) {
    case 4:
        code = qm_shading_free_form_init(&psh, &p, mem);
        break;
    case 5: {
        qm_shading_lattice_form_params_t q;
        static_cast<qm_shading_mesh_params_t &>(q) = p;
        q.VerticesPerRow = data[4] % 8;
        code = qm_shading_lattice_form_init(&psh, &q, mem);
        break;
    }
    case 6: {
        qm_shading_coons_patch_params_t q;
        static_cast<qm_shading_mesh_params_t &>(q) = p;
        q.BitsPerFlag = p.BitsPerFlag;
        code = qm_shading_coons_patch_init(&psh, &q, mem);
        break;
    }
    default: {
        qm_shading_tensor_patch_params_t q;
        static_cast<qm_shading_mesh_params_t &>(q) = p;
        q.BitsPerFlag = p.BitsPerFlag;
        code = qm_shading_tensor_patch_init(&psh, &q, mem);
        break;
    }
    }
    if (code >= 0) {
        read_mesh(psh, w.pgs);
        paint_mesh(psh, w.pgs);
        patch_fill_state_t pfs{};
        shade_init_fill_state(&pfs, psh, w.pgs->device, w.pgs);
        if (pfs.icclink != nullptr)
            qmicc_release_link(pfs.icclink);
        // Freeing the shading drops the colour space's reference it took over.
        qm_free_object(mem, psh, "fuzz");
    }
    if (p.Function != nullptr)
        function_free(p.Function, true, mem);
    if (decode != nullptr)
        qm_free_object(mem, decode, "fuzz");
    if (code < 0)
        rc_decrement_cs(pcs, "fuzz");
    return 0;
}
