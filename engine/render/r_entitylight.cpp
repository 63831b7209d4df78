// Entity light from the world: ambient and directional colour and the light
// direction sampled at each entity's origin, optionally squeezed towards a
// middle brightness so that models in very dark or bright places look less
// extreme. The direction is kept in the model's own space.
#include <cmath>
#include "client/client.h"
#include "core/matrix.h"
#include "model/model.h"
#include "render/render_local.h"

namespace {
// Fills in an entity's ambient and diffuse light and a unit light direction.
// R_UpdateEntityLighting samples the world at the entity's origin, lets Equalize adjust both
// colours by their luminance when RENDER_EQUALIZE is set, then turns the direction by the inverse
// matrix and normalises it. Without a sample, ambient alone lights the entity at full strength.
float Luminance(const float c[3]) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

void Equalize(float ambient[3], float diffuse[3]) {
  const float minambient = r_equalize_entities_minambient.value;
  if (minambient > 0) {
    const float fd = Luminance(diffuse);
    if (fd > 0) {
      const float fa = Luminance(ambient);
      if (fa < minambient * fd) {
        // Raises the ratio of ambient to diffuse to minambient while the luminance of ambient +
        // 0.25 * diffuse stays the same. With fa 0, fd 1 and minambient 0.5, fdd is 0.25 / 0.75 =
        // 0.333 and ambient gains 0.167, half of that.
        const float fdd = (fa + 0.25f * fd) / (0.25f + minambient), f = fdd / fd;
        for (int k = 0; k < 3; k++) {
          ambient[k] += (1 - f) * 0.25f * diffuse[k];
          diffuse[k] *= f;
        }
      }
    }
  }
  const float to = r_equalize_entities_to.value, by = r_equalize_entities_by.value;
  if (to > 0 && by != 0) {
    const float average[3] = {ambient[0] + 0.25f * diffuse[0], ambient[1] + 0.25f * diffuse[1],
                              ambient[2] + 0.25f * diffuse[2]};
    float f = Luminance(average);
    if (f > 0) {
      // With by at 1 the average lands exactly on the target; 0.5 goes part of the way: f 0.25 and
      // to 1 give a factor of 2, so 0.5.
      f = std::pow(f / to, -by);
      for (int k = 0; k < 3; k++) {
        ambient[k] *= f;
        diffuse[k] *= f;
      }
    }
  }
}
}  // namespace

void R_UpdateEntityLighting(RenderEntity* entity) {
  float* ambient = entity->light_ambient;
  float* diffuse = entity->light_diffuse;
  float* direction = entity->light_direction;
  if (entity->model && entity->model->leaf_count) {
    for (int k = 0; k < 3; k++) ambient[k] = diffuse[k] = direction[k] = 0;
    direction[2] = 1;
    return;
  }
  float worlddirection[3] = {0, 0, 0};
  for (int k = 0; k < 3; k++) ambient[k] = diffuse[k] = 0;
  Model* world = r_view.scene.world_model;
  if ((entity->flags & RENDER_LIGHT) && world && world->SampleLightAtPoint) {
    const float origin[3] = {entity->matrix.m[0][3], entity->matrix.m[1][3], entity->matrix.m[2][3]};
    world->SampleLightAtPoint(world, origin, ambient, diffuse, worlddirection);
    if (entity->flags & RENDER_EQUALIZE) Equalize(ambient, diffuse);
  } else {
    for (int k = 0; k < 3; k++) ambient[k] = 1;
  }
  Matrix4_TransformVector(&entity->inverse_matrix, worlddirection, direction);
  const float length2 = direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
  // Nothing sampled leaves a zero vector, which cannot be normalised, so straight up stands in.
  if (length2 == 0) {
    direction[0] = direction[1] = 0;
    direction[2] = 1;
    return;
  }
  const float inverse = 1 / std::sqrt(length2);
  for (int k = 0; k < 3; k++) direction[k] *= inverse;
}
