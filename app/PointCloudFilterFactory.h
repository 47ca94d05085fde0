#pragma once

#include "app/PointCloudFilter.h"

#include <memory>
#include <string>
#include <vector>

// One object per filter kind, alive for the whole run.
class PointCloudFilterFactory {
public:
    virtual std::shared_ptr<PointCloudFilter> create() = 0;
    virtual std::string name() = 0;

protected:
    ~PointCloudFilterFactory() = default;
};

// The kinds the filter panel offers. The viewer registers none of its own; the list is the
// extension point. Non-owning.
extern std::vector<PointCloudFilterFactory*> filterRegistry;
