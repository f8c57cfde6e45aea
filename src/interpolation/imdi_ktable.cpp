// The catalogue: row k - 1 holds kernel k and its descriptor copiers.
#include <array>
#include <utility>

#include "interpolation/imdi_kernel_list.h"

namespace qx_interp {

namespace {

template <int... I>
constexpr auto make_ktable(std::integer_sequence<int, I...>)
{
    return std::array<imdi_krow, sizeof...(I)>{
        imdi_krow{&imdi_kn<I + 1>, &imdi_kn_gen<I + 1>, &imdi_kn_tab<I + 1>}...};
}

}  // namespace

const std::array<imdi_krow, no_kfuncs> ktable =
    make_ktable(std::make_integer_sequence<int, no_kfuncs>{});

}  // namespace qx_interp
