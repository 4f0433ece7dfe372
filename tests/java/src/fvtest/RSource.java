package fvtest;

import com.ferv.db.app.ToManyRelationship;
import com.ferv.db.app.ToOneRelationship;
import com.ferv.db.app.fvObj;

/** The Java class of RSource (fvj_rel_classes.h): one relationship field of every kind. */
public class RSource extends fvObj {
    public int label;
    public ToOneRelationship one1, one3, uni5, s2one, s3one, u2one, u3one;
    public ToManyRelationship many2, many4, uni6, s2many, s3many, u2many, u3many;
}
