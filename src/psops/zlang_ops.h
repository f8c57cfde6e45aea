// Operand checks and small helpers shared by the language operators.
#pragma once

#include "base/errors.h"
#include "psi/idict.h"
#include "psi/ioper.h"
#include "psops/zlang.h"

// Where an object's attributes live: the dictionary body for a
// dictionary, the ref itself otherwise.
inline ref *access_ref(ref *op) { return r_has_type(op, t_dictionary) ? dict_access_ref(op) : op; }

// Access present, else invalidaccess.
#define check_access(orf, acc)                                                                     \
    do {                                                                                           \
        if (!r_has_attr(&(orf), acc))                                                              \
            qm_return_error(qm_error_invalidaccess);                                               \
    } while (0)
#define check_read(orf) check_access(orf, a_read)
#define check_write(orf) check_access(orf, a_write)
// The type (typecheck, stackunderflow for an empty slot), then the access.
#define check_type_access(orf, typ, acc)                                                           \
    do {                                                                                           \
        check_type(orf, typ);                                                                      \
        check_access(orf, acc);                                                                    \
    } while (0)
#define check_read_type(orf, typ) check_type_access(orf, typ, a_read)
#define check_write_type(orf, typ) check_type_access(orf, typ, a_write)
// An array, mixed or short packed array (typecheck otherwise).
#define check_array_family(orf)                                                                    \
    do {                                                                                           \
        if (!r_is_array(&(orf)))                                                                   \
            return check_type_failed(&(orf));                                                      \
    } while (0)
// Whether a real truncates to a 32-bit integer.
inline bool real_can_be_int(double v) { return v > -2147483649.0 && v < 2147483648.0; }
