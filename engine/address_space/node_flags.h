// The 32-bit node flags word that every node of the address space reports.
#pragma once

#include "platform/win32/types.h"

// clang-format off
constexpr DWORD NODE_FLAG_VALID          = 0x80000000;  // every leaf word, a live branch's aggregate
constexpr DWORD NODE_FLAG_DELETED_MARK   = 0x40000000;  // the node's own deleted mark
constexpr DWORD NODE_FLAG_DELETED        = 0x00000001;  // browsing skips such nodes
constexpr DWORD NODE_FLAG_LEAF           = 0x00000002;  // a live leaf
constexpr DWORD NODE_FLAG_BACKGROUND     = 0x00000004;  // background-polling mark, aggregated
constexpr DWORD NODE_FLAG_ALARM_SOURCE   = 0x00000010;  // alarm-source mark, aggregated
constexpr DWORD NODE_FLAG_AGGREGATED     = NODE_FLAG_BACKGROUND | NODE_FLAG_ALARM_SOURCE;
// clang-format on
