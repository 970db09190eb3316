// LeafDeletionListener: what a leaf tells the run-time objects that depend on it when it is
// deleted from the address space.
#pragma once

class COPCMemoryLeaf;

// Called under the tree lock; an implementation may take its own locks after it (the tree lock
// comes first in the lock order) and must not call back into the tree's deletion.
class LeafDeletionListener {
  public:
    virtual void OnLeafDeleted(COPCMemoryLeaf* leaf) = 0;

  protected:
    ~LeafDeletionListener() = default;
};
