// The diagnostic counter IDs of the OPC DA objects' methods (the names are in the counter table
// of engine/counters/counter_names.cpp).
#pragma once

#include "platform/win32/types.h"

namespace da_counter {

// clang-format off
enum : DWORD {
    // Each value is the ID by which the counter table knows the counter, so changing one would
    // book a method's calls under another name. New entries need an unused ID, and a gap in this
    // list does not show that a number is free in the table.
    ServerAddGroup                   = 44,
    ServerGetErrorString             = 45,
    ServerGetGroupByName             = 46,
    ServerGetStatus                  = 47,
    ServerRemoveGroup                = 48,
    ServerCreateGroupEnumerator      = 49,
    BrowseQueryOrganization          = 57,
    BrowseChangeBrowsePosition       = 58,
    BrowseOPCItemIDs                 = 59,
    BrowseGetItemID                  = 60,
    BrowseAccessPaths                = 61,
    // The item ID enumerator has its own four IDs; those of the item enumerator start at 149, so
    // the two are counted apart.
    EnumItemIdNext                   = 86,
    EnumItemIdSkip                   = 87,
    EnumItemIdReset                  = 88,
    EnumItemIdClone                  = 89,
    GroupAddItems                    = 90,
    GroupValidateItems               = 91,
    GroupRemoveItems                 = 92,
    GroupSetActiveState              = 93,
    GroupSetClientHandles            = 94,
    GroupSetDatatypes                = 95,
    GroupCreateEnumerator            = 96,
    GroupGetState                    = 97,
    GroupSetState                    = 98,
    GroupSetName                     = 99,
    GroupCloneGroup                  = 100,
    // The numbering jumps here from 100 to 103. Without its explicit value this entry would become
    // 101, one more than the entry before it.
    GroupSyncRead                    = 103,
    GroupSyncWrite                   = 104,
    GroupAsyncRead                   = 118,
    GroupAsyncWrite                  = 119,
    GroupAsyncRefresh2               = 120,
    GroupAsyncCancel2                = 121,
    GroupAsyncSetEnable              = 122,
    GroupAsyncGetEnable              = 123,
    GroupEnumConnectionPoints        = 124,
    GroupFindConnectionPoint         = 125,
    GroupOnDataChange                = 130,
    GroupOnReadComplete              = 131,
    GroupOnWriteComplete             = 132,
    GroupOnCancelComplete            = 133,
    EnumItemNext                     = 149,
    EnumItemSkip                     = 150,
    EnumItemReset                    = 151,
    EnumItemClone                    = 152,
    // Grows by items, not by calls: a callback that delivers 20 items stands for 20 here.
    OnDataChangeItemCount            = 157,  // items delivered through OnDataChange
    ItemAddTotal                     = 158,
    ItemAddAccepted                  = 159,
    ItemAddRejected                  = 160,
};
// clang-format on

}  // namespace da_counter
