package fvtest;

import com.ferv.db.app.ToManyRelationship;
import com.ferv.db.app.ToOneRelationship;
import com.ferv.db.app.fvObj;

/** The Java class of RTarget (fvj_rel_classes.h): a tag and the inverse ends. */
public class RTarget extends fvObj {
    public int tag;
    public ToOneRelationship back1, back2;
    public ToManyRelationship back3, back4, backS2one, backS3one, backS2many, backS3many;

    public RTarget() {}

    RTarget(int tag) {
        this.tag = tag;
    }
}
