// The expression layer: the expression object, its parser and every node class.
#pragma once

#include "dbengine/sql/VDBExprNode.h"
#include "dbengine/sql/VDBExprNodeBoolean.h"
#include "dbengine/sql/VDBExprNodeComparison.h"
#include "dbengine/sql/VDBExprNodeField.h"
#include "dbengine/sql/VDBExprNodeFunctions.h"
#include "dbengine/sql/VDBExprNodeVariable.h"
#include "dbengine/sql/VDBExprParser.h"
#include "dbengine/sql/VDBExprServices.h"
#include "dbengine/sql/VDBExpression.h"
