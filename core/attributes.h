// Extended attributes: named texts that a dataset or a variable carries (SPSS custom attributes,
// Stata characteristics, SAS extended attributes). Each is one entry of a singly linked list held
// by the environment (dataset level) or by a Variable; entries come from the general arena.
#pragma once

#include <cstdint>

namespace kr {

struct AttributeList {
    AttributeList *next;
    char *name;
    int32_t name_length;
    char *text;
    int32_t text_length;
    uint32_t kind;  // the reader's own word: 2 dataset, 16 variable attributes of Stata files
};
using ExtendedAttribute = AttributeList;

}  // namespace kr
