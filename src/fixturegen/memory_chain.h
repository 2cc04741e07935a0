// The chain rule of the targets that keep no value in a register from one
// assignment to the next: every variable source is loaded from memory, even
// the one just written, before its value is stored on.
#pragma once

#include <cstdint>
#include <variant>

#include "fixturegen/module.h"

namespace fixturegen {

// `encoder` offers load(name), constant(value) and store(name), each
// leaving or taking the value in the register that carries the chain.
template <class Encoder>
void encode_chain_through_memory(const Module& module, Encoder& encoder) {
    for (const Assignment& assignment : module.chain) {
        if (const auto* variable = std::get_if<Variable>(&assignment.source))
            encoder.load(variable->name);
        else
            encoder.constant(std::get<std::int32_t>(assignment.source));
        encoder.store(assignment.target);
    }
}

}  // namespace fixturegen
