#!/usr/bin/python3
"""Writes a text encoder of realistic size (about 80 million parameters) with
random weights: a 32,000 x 768 token embedding, 8 single-head transformer
layers (attention masked by attention_mask, 3072-wide MLP, layer norms), mean
pooling over the mask and a projection to 1152.
usage: make_bench_model.py <output.onnx>      (Debian's python3-onnx, numpy)
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

VOCAB, WIDTH, MLP, LAYERS, OUT, SEQ = 32000, 768, 3072, 8, 1152, 32
rng = np.random.default_rng(7)
inits, nodes = [], []


def weight(name, *shape):
    inits.append(numpy_helper.from_array(
        (rng.standard_normal(shape, dtype=np.float32) * 0.02).astype(np.float32), name))
    return name


def const(name, array):
    inits.append(numpy_helper.from_array(np.asarray(array), name))
    return name


def node(op, inputs, output, **attrs):
    nodes.append(helper.make_node(op, inputs, [output], **attrs))
    return output


x = node("Gather", [weight("tok_emb", VOCAB, WIDTH), "input_ids"], "x0")  # [1,32,768]
mask_f = node("Cast", ["attention_mask"], "mask_f", to=TensorProto.FLOAT)  # [1,32]
# Masked keys get -1e4 before the softmax.
bias = node("Mul", [node("Sub", [const("one", np.float32(1)), mask_f], "inv_mask"),
                    const("neg", np.float32(-1e4))], "bias0")
bias = node("Unsqueeze", [bias, const("axis1", np.array([1], dtype=np.int64))], "bias")  # [1,1,32]
scale = const("scale", np.float32(1 / np.sqrt(WIDTH)))
gamma, beta = const("gamma", np.ones(WIDTH, np.float32)), const("beta", np.zeros(WIDTH, np.float32))
for i in range(LAYERS):
    p = f"l{i}_"
    q = node("MatMul", [x, weight(p + "wq", WIDTH, WIDTH)], p + "q")
    k = node("MatMul", [x, weight(p + "wk", WIDTH, WIDTH)], p + "k")
    v = node("MatMul", [x, weight(p + "wv", WIDTH, WIDTH)], p + "v")
    kt = node("Transpose", [k], p + "kt", perm=[0, 2, 1])
    s = node("Add", [node("Mul", [node("MatMul", [q, kt], p + "qk"), scale], p + "qks"), bias],
             p + "scores")
    a = node("MatMul", [node("Softmax", [s], p + "attn", axis=-1), v], p + "ctx")
    o = node("MatMul", [a, weight(p + "wo", WIDTH, WIDTH)], p + "o")
    x = node("LayerNormalization", [node("Add", [x, o], p + "r1"), gamma, beta], p + "n1")
    h = node("Relu", [node("MatMul", [x, weight(p + "w1", WIDTH, MLP)], p + "h")], p + "hr")
    m = node("MatMul", [h, weight(p + "w2", MLP, WIDTH)], p + "m")
    x = node("LayerNormalization", [node("Add", [x, m], p + "r2"), gamma, beta], p + "n2")
mask3 = node("Unsqueeze", [mask_f, const("axis2", np.array([2], dtype=np.int64))], "mask3")
summed = node("ReduceSum", [node("Mul", [x, mask3], "masked"), const("axis_seq", np.array([1], dtype=np.int64))],
              "summed", keepdims=0)  # [1,768]
count = node("Max", [node("ReduceSum", [mask_f, const("axis_seq2", np.array([1], dtype=np.int64))],
                          "count0", keepdims=1), const("eps", np.float32(1))], "count")
pooled = node("Div", [summed, count], "pooled")
node("MatMul", [pooled, weight("proj", WIDTH, OUT)], "embeddings")

graph = helper.make_graph(
    nodes, "bench_text_encoder",
    [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, SEQ]),
     helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, SEQ])],
    [helper.make_tensor_value_info("embeddings", TensorProto.FLOAT, [1, OUT])], inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
model.ir_version = 8
onnx.save(model, sys.argv[1])
print(sum(t.dims[0] * (t.dims[1] if len(t.dims) > 1 else 1) for t in inits if t.dims), "parameters")
