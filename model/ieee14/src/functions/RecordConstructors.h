// Constructor functions of the records the model declares. The model's
// equations take the records' fields as separate parameters, so nothing calls
// these; they complete the set of the model's functions. Each copies its
// arguments into the fields in field order.
#ifndef GRIDSIM_MODEL_IEEE14_FUNCTIONS_RECORDCONSTRUCTORS_H
#define GRIDSIM_MODEL_IEEE14_FUNCTIONS_RECORDCONSTRUCTORS_H

#include <cstddef>

namespace ieee14 {

// Records of plain doubles, one field per element in field order.
template <std::size_t N>
struct DoubleRecord {
    double field[N];
};

using PowerflowBusRecord = DoubleRecord<28>;    // bus voltage magnitudes and angles
using PowerflowLoadsRecord = DoubleRecord<36>;  // load, generator and shunt powers
using PowerflowTrafosRecord = DoubleRecord<8>;  // transformer ratios
using PairRecord = DoubleRecord<2>;

struct PowerflowRecord {
    PowerflowBusRecord bus;
    PowerflowLoadsRecord loads;
    PowerflowTrafosRecord trafos;
};

struct EmptyRecord {};

namespace detail {
template <std::size_t N, class... Fields>
DoubleRecord<N> makeRecord(Fields... fields) {
    static_assert(sizeof...(Fields) == N, "one argument per field");
    return DoubleRecord<N>{{static_cast<double>(fields)...}};
}
}  // namespace detail

template <class... Fields>
PowerflowBusRecord powerflow_bus_record_constructor(Fields... fields) {
    return detail::makeRecord<28>(fields...);
}
template <class... Fields>
PowerflowLoadsRecord powerflow_loads_record_constructor(Fields... fields) {
    return detail::makeRecord<36>(fields...);
}
template <class... Fields>
PowerflowTrafosRecord powerflow_trafos_record_constructor(Fields... fields) {
    return detail::makeRecord<8>(fields...);
}
inline PowerflowRecord powerflow_record_constructor(const PowerflowBusRecord& bus,
                                                    const PowerflowLoadsRecord& loads,
                                                    const PowerflowTrafosRecord& trafos) {
    return PowerflowRecord{bus, loads, trafos};
}
inline PairRecord pair_record_constructor(double first, double second) {
    return PairRecord{{first, second}};
}
inline EmptyRecord empty_record_function(const EmptyRecord&) {
    return EmptyRecord{};
}
inline EmptyRecord empty_record_function() {
    return EmptyRecord{};
}

}  // namespace ieee14

#endif
