// The expression layer: the expression object, its parser and every node class.
#pragma once

#include "dbengine/sql/expr/VDBExprNode.h"
#include "dbengine/sql/expr/VDBExprNodeBoolean.h"
#include "dbengine/sql/expr/VDBExprNodeComparison.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExprNodeFunctions.h"
#include "dbengine/sql/expr/VDBExprNodeVariable.h"
#include "dbengine/sql/expr/VDBExprParser.h"
#include "dbengine/sql/expr/VDBExprServices.h"
#include "dbengine/sql/expr/VDBExpression.h"
