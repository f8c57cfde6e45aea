// A randomised property test of the VM: allocate, store, save, restore,
// forget and collect against a shadow model of what every reachable object
// must hold. The seed is fixed; QM_VM_PROPERTY_SEED picks another one and
// QM_VM_PROPERTY_STEPS the number of steps.
#include "vm_fixture.h"

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// What an element holds in the model.
struct Elt {
    enum Kind { Null, Int, Obj } kind = Null;
    int value = 0;  // the integer, or the object id
    bool operator==(const Elt &o) const { return kind == o.kind && value == o.value; }
};

// An object of the model: arrays carry their id in element 0, strings in their text.
struct Obj {
    bool is_array;
    bool global;
    int depth;              // save depth it was made at (0: older than every save)
    std::vector<Elt> elts;  // arrays: elements 1.. (element 0 is the id)
    std::string text;       // strings
};

struct Snapshot {
    std::map<int, std::vector<Elt>> contents;  // arrays existing at the save
    uint32_t id;
};

struct Model {
    std::map<int, Obj> objs;
    std::vector<Snapshot> saves;  // saves[k - 1] is the save of depth k
    Elt roots[VmFixture::nroots - 1];
};

struct VmProperty : VmFixture {
    Model m;
    std::mt19937 rng;
    int next_id = 1;
    std::map<int, ref> handle;  // id -> a ref to the real object, refreshed by each check

    int pick(int n) { return int(rng() % unsigned(n)); }
    int depth() const { return int(m.saves.size()); }

    std::vector<int> reachable()
    {
        std::vector<int> out;
        std::set<int> seen;
        std::vector<int> work;
        for (const Elt &e : m.roots)
            if (e.kind == Elt::Obj)
                work.push_back(e.value);
        while (!work.empty()) {
            int id = work.back();
            work.pop_back();
            if (!seen.insert(id).second)
                continue;
            out.push_back(id);
            for (const Elt &e : m.objs.at(id).elts)
                if (e.kind == Elt::Obj)
                    work.push_back(e.value);
        }
        return out;
    }

    // The real ref for a model element, through the handles of the last check.
    ref real_of(const Elt &e)
    {
        switch (e.kind) {
        case Elt::Null: {
            ref r;
            make_null(&r);
            return r;
        }
        case Elt::Int:
            return integer(e.value);
        default:
            return handle.at(e.value);
        }
    }

    // Walks the real graph from the roots and compares it with the model;
    // refreshes the handles.
    void check(const char *after)
    {
        handle.clear();
        std::vector<std::pair<int, ref>> work;
        for (unsigned i = 0; i + 1 < nroots; ++i) {
            SCOPED_TRACE(testing::Message() << "root " << i << " after " << after);
            check_elt(m.roots[i], slots[i], work);
        }
        while (!work.empty()) {
            auto [id, r] = work.back();
            work.pop_back();
            const Obj &o = m.objs.at(id);
            if (!o.is_array)
                continue;
            SCOPED_TRACE(testing::Message() << "array " << id << " after " << after);
            for (size_t k = 0; k < o.elts.size(); ++k) {
                SCOPED_TRACE(testing::Message()
                             << "element " << k + 1 << " holds type "
                             << r_type(&r.value.refs[k + 1]) << ", expected kind "
                             << int(o.elts[k].kind) << " " << o.elts[k].value);
                check_elt(o.elts[k], r.value.refs[k + 1], work);
            }
        }
    }
    void check_elt(const Elt &e, const ref &r, std::vector<std::pair<int, ref>> &work)
    {
        ASSERT_FALSE(r_has_attr(&r, l_mark));
        switch (e.kind) {
        case Elt::Null:
            ASSERT_TRUE(r_has_type(&r, t_null));
            return;
        case Elt::Int:
            ASSERT_TRUE(r_has_type(&r, t_integer));
            ASSERT_EQ(r.value.intval, e.value);
            return;
        case Elt::Obj: {
            const Obj &o = m.objs.at(e.value);
            ASSERT_EQ(r_space(&r), o.global ? avm_global : avm_local);
            if (o.is_array) {
                ASSERT_TRUE(r_has_type(&r, t_array));
                ASSERT_EQ(r_size(&r), o.elts.size() + 1);
                ASSERT_TRUE(r_has_type(r.value.refs, t_integer));
                ASSERT_EQ(r.value.refs[0].value.intval, e.value);
            } else {
                ASSERT_TRUE(r_has_type(&r, t_string));
                ASSERT_EQ(text(r), o.text);
            }
            if (handle.emplace(e.value, r).second)
                work.emplace_back(e.value, r);
            return;
        }
        }
    }

    int new_object(bool global)
    {
        const int id = next_id++;
        Obj o;
        o.global = global;
        // Global objects made inside a save belong to the outermost level.
        o.depth = global ? (depth() > 0 ? 1 : 0) : depth();
        qm_ref_memory *mem = global ? this->global() : local();
        ref r;
        if (pick(3) == 0) {
            o.is_array = false;
            o.text = "s" + std::to_string(id) + std::string(size_t(pick(40)), char('a' + pick(26)));
            r = string(mem, o.text);
        } else {
            o.is_array = true;
            o.elts.resize(size_t(1 + pick(pick(8) == 0 ? 80 : 5)));
            r = array(mem, unsigned(o.elts.size() + 1));
            make_int(r.value.refs, id);
        }
        m.objs[id] = o;
        handle[id] = r;
        return id;
    }

    // A value that may be stored into a container of the given space.
    Elt random_value(bool into_global, const std::vector<int> &live)
    {
        Elt e;
        switch (pick(4)) {
        case 0:
            return e;
        case 1:
            e.kind = Elt::Int;
            e.value = pick(100000);
            return e;
        default: {
            std::vector<int> ok;
            for (int id : live)
                if (!into_global || m.objs.at(id).global)
                    ok.push_back(id);
            if (ok.empty() || pick(3) == 0) {
                e.kind = Elt::Obj;
                e.value = new_object(into_global || pick(5) == 0);
                return e;
            }
            e.kind = Elt::Obj;
            e.value = ok[size_t(pick(int(ok.size())))];
            return e;
        }
        }
    }

    void op_store_root(const std::vector<int> &live)
    {
        const unsigned i = unsigned(pick(int(nroots - 1)));
        m.roots[i] = random_value(false, live);
        slots[i] = real_of(m.roots[i]);
    }

    void op_store_elt(const std::vector<int> &live)
    {
        std::vector<int> arrays;
        for (int id : live)
            if (m.objs.at(id).is_array)
                arrays.push_back(id);
        if (arrays.empty())
            return op_store_root(live);
        const int id = arrays[size_t(pick(int(arrays.size())))];
        Obj &o = m.objs.at(id);
        // Stores into global VM inside a save would be undone only by the
        // outermost restore; the model keeps them to level 0.
        if (o.global && depth() > 0)
            return;
        const size_t k = size_t(pick(int(o.elts.size())));
        const Elt v = random_value(o.global, live);
        ASSERT_EQ(store(handle.at(id), unsigned(k + 1), real_of(v)), 0);
        m.objs.at(id).elts[k] = v;
    }

    void op_save()
    {
        Snapshot s;
        for (auto &[id, o] : m.objs)
            if (o.is_array && (!o.global || depth() == 0))
                s.contents[id] = o.elts;
        s.id = save();
        m.saves.push_back(s);
    }

    // Drops every root that refers to an object the restore takes away, as a
    // program must before it can restore.
    void clear_roots_for(int level)
    {
        for (unsigned i = 0; i + 1 < nroots; ++i) {
            if (m.roots[i].kind != Elt::Obj)
                continue;
            const Obj &o = m.objs.at(m.roots[i].value);
            if (o.depth >= level) {
                m.roots[i] = Elt{};
                make_null(&slots[i]);
            }
        }
    }

    // restore and forget clear the new attribute of everything on the
    // stacks; the roots stand for the stacks.
    void clear_root_new_bits()
    {
        for (unsigned i = 0; i + 1 < nroots; ++i)
            r_clear_attrs(&slots[i], l_new);
    }

    void op_restore()
    {
        const int level = 1 + pick(depth());
        clear_roots_for(level);
        const Snapshot s = m.saves[size_t(level - 1)];
        clear_root_new_bits();
        restore(s.id);
        for (auto it = m.objs.begin(); it != m.objs.end();)
            it = it->second.depth >= level ? m.objs.erase(it) : std::next(it);
        for (auto &[id, o] : m.objs) {
            auto c = s.contents.find(id);
            if (c != s.contents.end())
                o.elts = c->second;
        }
        m.saves.resize(size_t(level - 1));
    }

    void op_forget()
    {
        const int level = depth();
        clear_root_new_bits();
        forget(m.saves.back().id);
        m.saves.pop_back();
        for (auto &[id, o] : m.objs)
            if (o.depth >= level)
                o.depth = level - 1;
    }
};

}  // namespace

TEST_F(VmProperty, RandomOperationsKeepEveryReachableValue)
{
    unsigned seed = 20240601;
    if (const char *s = std::getenv("QM_VM_PROPERTY_SEED"))
        seed = unsigned(std::strtoul(s, nullptr, 10));
    int steps = 1000;
    if (const char *s = std::getenv("QM_VM_PROPERTY_STEPS"))
        steps = std::atoi(s);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    rng.seed(seed);
    // Small chunks: many chunks, inner chunks and chunks of their own.
    start(4096);
    for (int step = 0; step < steps; ++step) {
        const std::vector<int> live = reachable();
        const int r = pick(100);
        const char *what;
        if (r < 35) {
            what = "store";
            op_store_elt(live);
        } else if (r < 55) {
            what = "root";
            op_store_root(live);
        } else if (r < 65) {
            what = "garbage";
            for (int k = pick(20); k-- > 0;)
                new_object(pick(4) == 0);
        } else if (r < 73) {
            what = "save";
            if (depth() < 6)
                op_save();
        } else if (r < 80) {
            what = "restore";
            if (depth() > 0)
                op_restore();
        } else if (r < 85) {
            what = "forget";
            if (depth() > 0)
                op_forget();
        } else if (r < 95) {
            what = "local collection";
            collect();
        } else {
            what = "global collection";
            const gc_mark_stack_limits tiny = {4, false, pick(2) == 0};
            collect(true, pick(2) == 0 ? &tiny : &gc_default_mark_stack_limits);
        }
        check(what);
        if (HasFatalFailure())
            FAIL() << "step " << step << " (" << what << ")";
    }
    while (depth() > 0)
        op_restore();
    collect(true);
    check("the end");
}
