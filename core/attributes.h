// Information that travels beside the ordinary dictionary: the SAS user-defined format a caller
// gives a variable, two numbers the SAS 7-9 reader keeps from each column's format, and extended
// attributes: named values that a dataset or a variable carries (SPSS custom attributes, Stata
// characteristics, SAS extended attributes, Minitab, Matlab and Statistica properties).
//
// An attribute is a LabelNode in a singly linked list in reading order, held by the environment
// (transfer.dataset_attributes) or by a Variable (extended_attributes): `label` is its name,
// `value_text` its text (for a number, the number's shortest text), `value` its number, and
// `flags` its type: kLabelNodeNumeric for a number, and kLabelNodeReaderKind1 or
// kLabelNodeReaderOther as the reader gave it. Nodes come from the general arena and die when
// the files are closed.
//
// Exports (korrapin.h): KR_SetVarInfo, KR_GetVarInfo and the KR_Get...ExtAttr... family.
#pragma once

#include <cstdint>

#include "core/dictionary.h"
#include "core/environment.h"

namespace kr {

// The name some readers give the node of an attribute list.
using ExtendedAttribute = LabelNode;

// Reader kinds of attributes: label_node_set turns kind 1 into kLabelNodeReaderKind1 and every
// other kind into kLabelNodeReaderOther.
constexpr int kAttrDatasetKind = 1;
constexpr int kAttrVariableKind = 16;

// Links a new attribute at *link (the head of an empty list, or the last node's `next`) and
// answers it; a reader that appends many keeps the new node's `next` as its next link.
LabelNode *attr_link_text(Environment *env, LabelNode **link, const char *name, const char *text, int kind);
LabelNode *attr_link_number(Environment *env, LabelNode **link, const char *name, double value, int kind);
// The same at the end of the list that *head starts.
LabelNode *attr_add_text(Environment *env, LabelNode **head, const char *name, const char *text, int kind);
LabelNode *attr_add_number(Environment *env, LabelNode **head, const char *name, double value, int kind);

int32_t attr_count(const LabelNode *head);
// The attribute at the 0-based position, or null past the end.
const LabelNode *attr_at(const LabelNode *head, int64_t position);

// Codes of KR_SetVarInfo and KR_GetVarInfo.
constexpr int kVarInfoFormatName = 1;
constexpr int kVarInfoFormatWidth = 2;
constexpr int kVarInfoFormatDecimals = 4;
constexpr int kVarInfoColumnFormat1 = 8;
constexpr int kVarInfoColumnFormat2 = 16;

}  // namespace kr
