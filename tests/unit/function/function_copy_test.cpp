// Deep copies of functions: a copy made in another memory evaluates as the
// original after the original, its sample data and its sub-functions are
// gone, and freeing the copy gives back every byte it took.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/memory_heap.h"
#include "function/function.h"

namespace {

// Originals are built in mem and copies in other, two separate heaps, so the bytes used in other
// measure the copy alone.
struct FunctionCopy : ::testing::Test {
    qm_malloc_memory_t *heap = nullptr, *other = nullptr;
    qm_memory_t *mem = nullptr;
    void SetUp() override
    {
        heap = qm_malloc_init();
        other = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        ASSERT_NE(other, nullptr);
        mem = heap;
    }
    void TearDown() override
    {
        qm_malloc_release(other);
        qm_malloc_release(heap);
    }
    // Each call allocates a new array, because the function built on it keeps the array and frees
    // it together with its parameters.
    const float *floats(std::initializer_list<float> v)
    {
        auto *p = reinterpret_cast<float *>(
            qm_alloc_byte_array(mem, uint(v.size()), sizeof(float), "test"));
        std::copy(v.begin(), v.end(), p);
        return p;
    }
    qm_function_t *expo(float c0, float c1)
    {
        qm_function_exponential_params p = {};
        p.m = 1;
        p.Domain = floats({0.0f, 1.0f});
        p.n = 1;
        p.C0 = floats({c0});
        p.C1 = floats({c1});
        p.N = 1;
        qm_function_t *f = nullptr;
        EXPECT_EQ(qm_function_exponential_init(&f, &p, mem), 0);
        return f;
    }
    // Cubic sampled function of one input over the bytes, 8 bits a sample.
    qm_function_t *sampled(const byte *data, uint size, int grid)
    {
        qm_function_sampled_params p = {};
        p.m = 1;
        p.Domain = floats({0.0f, 1.0f});
        p.n = 1;
        p.Range = floats({0.0f, 1.0f});
        p.Order = 3;
        // The source refers to the caller's bytes and does not own them, which is why a test can
        // overwrite them behind the function.
        data_source_init_string(&p.DataSource, data, size);
        p.BitsPerSample = 8;
        auto *sz = reinterpret_cast<int *>(qm_alloc_byte_array(mem, 1, sizeof(int), "test"));
        sz[0] = grid;
        p.Size = sz;
        qm_function_t *f = nullptr;
        EXPECT_EQ(qm_function_sampled_init(&f, &p, mem), 0);
        return f;
    }
    // The calculator program "dup mul" (x squared).
    qm_function_t *square()
    {
        qm_function_calculator_params p = {};
        p.m = 1;
        p.Domain = floats({0.0f, 1.0f});
        p.n = 1;
        byte *ops = qm_alloc_string(mem, 3, "test");
        // The stack goes from x to x x to x * x, and the return operator ends the program; 0.5
        // gives 0.25.
        ops[0] = calc_op_dup, ops[1] = calc_op_mul, ops[2] = calc_op_return;
        p.ops = {ops, 3};
        qm_function_t *f = nullptr;
        EXPECT_EQ(qm_function_calculator_init(&f, &p, mem), 0);
        return f;
    }
    long used(qm_malloc_memory_t *h)
    {
        qm_memory_status_t st = {};
        qm_heap_status(h, &st);
        return long(st.used);
    }
    // Puts the results into one flat list, n values for each x in turn. The buffer has room for
    // functions of up to four outputs.
    std::vector<float> outputs(const qm_function_t *f, const std::vector<float> &xs)
    {
        std::vector<float> out;
        for (float x : xs) {
            float o[4] = {};
            EXPECT_EQ(function_evaluate(f, &x, o), 0);
            out.insert(out.end(), o, o + f->params.n);
        }
        return out;
    }
};

TEST_F(FunctionCopy, EveryKindOutlivesItsOriginal)
{
    // Arrayed output of a stitching function (a sampled piece over a string
    // the caller owns, an exponential piece) and a calculator function.
    std::vector<byte> samples = {0, 40, 200, 255};
    qm_function_stitching_params sp = {};
    sp.m = 1;
    sp.Domain = floats({0.0f, 1.0f});
    sp.k = 2;
    ASSERT_EQ(alloc_function_array(2, &sp.Functions, mem), 0);
    sp.Functions[0] = sampled(samples.data(), uint(samples.size()), 4);
    sp.Functions[1] = expo(0.5f, 0.9f);
    // Up to 0.5 the sampled piece answers, above it the exponential one, and Encode gives each its
    // own 0 to 1. For x = 0.7 the second piece gets (0.7 - 0.5) / 0.5 = 0.4 and returns 0.5 + 0.4
    // * 0.4 = 0.66.
    sp.Bounds = floats({0.5f});
    sp.Encode = floats({0.0f, 1.0f, 0.0f, 1.0f});
    qm_function_t *stitched = nullptr;
    ASSERT_EQ(qm_function_stitching_init(&stitched, &sp, mem), 0);
    qm_function_arrayed_output_params ap = {};
    ap.m = 1;
    ap.n = 2;
    ASSERT_EQ(alloc_function_array(2, &ap.Functions, mem), 0);
    ap.Functions[0] = stitched;
    ap.Functions[1] = square();
    qm_function_t *f = nullptr;
    ASSERT_EQ(qm_function_arrayed_output_init(&f, &ap, mem), 0);

    const std::vector<float> xs = {0.0f, 0.2f, 0.45f, 0.5f, 0.7f, 1.0f};
    // Taken while the original still exists. The copy's values are later compared with these for
    // equality, without a tolerance.
    const std::vector<float> want = outputs(f, xs);
    const long before = used(other);
    qm_function_t *copy = nullptr;
    ASSERT_EQ(function_copy(f, &copy, other), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->head.type, function_type_ArrayedOutput);
    EXPECT_GT(used(other), before);
    // The original goes, and its samples are overwritten.
    function_free(f, true, mem);
    // If the copy still read the caller's string, it would find four equal samples and lose the
    // rise from 0 to 255.
    std::fill(samples.begin(), samples.end(), byte(0x77));
    EXPECT_EQ(outputs(copy, xs), want);
    function_free_copy(copy, other);
    EXPECT_EQ(used(other), before) << "every byte of the copy is freed";
}

TEST_F(FunctionCopy, UnknownKindAndFailingSamples)
{
    // Starting from a pointer that is not null shows that function_copy itself clears the result
    // when it fails.
    qm_function_t *copy = reinterpret_cast<qm_function_t *>(1);
    EXPECT_EQ(function_copy(nullptr, &copy, other), qm_error_rangecheck);
    EXPECT_EQ(copy, nullptr);
    // A sampled function whose source fails to read copies nothing.
    static const byte data[4] = {0, 1, 2, 3};
    qm_function_t *f = sampled(data, 4, 4);
    ASSERT_NE(f, nullptr);
    auto *sd = reinterpret_cast<qm_function_sampled_t *>(f);
    // The reader is replaced after construction, so the function itself is valid and the error
    // first appears when the copy asks for the samples.
    sd->params.DataSource.access = [](const qm_data_source_t *, unsigned long, unsigned, byte *,
                                      const byte **) { return int(qm_error_ioerror); };
    const long before = used(other);
    EXPECT_EQ(function_copy(f, &copy, other), qm_error_ioerror);
    EXPECT_EQ(copy, nullptr);
    // Whatever the copy had allocated before the error must have been given back.
    EXPECT_EQ(used(other), before);
    function_free(f, true, mem);
}

}  // namespace
